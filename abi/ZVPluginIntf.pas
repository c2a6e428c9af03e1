{ The two interfaces between a download manager (the host) and its plug-ins, for
  hosts written in Delphi or Free Pascal. The same layout as ZVPluginIntf.h, which
  says what every slot lends, returns and frees.

  Every slot is stdcall. A slot that returns a text takes the address of the
  caller's result location FIRST, then the interface pointer, then its arguments.
  That is Delphi's own rule for a stdcall method that returns a WideString (Self
  comes after the hidden result parameter), so for Delphi the interfaces are
  declared the ordinary way below.

  Free Pascal 3.2 puts Self first and the result address after it, both in the
  calls it makes through an interface and in the methods it implements. A Free
  Pascal host that called through IZVAddIn declared as an interface would hand a
  plug-in its interface pointer as the result location: every text slot would
  fail or write over the interface, and HandleEvent would crash. So under Free
  Pascal this unit gives the tables as records of plain stdcall procedure types,
  laid out as the slot table says; they serve Delphi just as well.

  Texts are automation strings: WideString, which both compilers allocate and free
  with SysAllocStringLen and SysFreeString. A text the caller lends (a language,
  an action) is passed as PWideChar(S) of a WideString variable S, never of a
  literal: the callee may read the length in the four bytes in front of it. }
unit ZVPluginIntf;

{$ifdef FPC}{$mode delphi}{$endif}

interface

uses
  Windows;

const
  IID_IZVAddIn: TGUID = '{3D8E6A17-C4F2-4B95-8E03-7A1B5C9F2D64}';
  IID_IZVInterface: TGUID = '{E29F4C61-83A7-4D2B-A5C8-1F6B09D7E34A}';
  IID_IUnknownStandard: TGUID = '{00000000-0000-0000-C000-000000000046}';
  { Vexlorin carries a failure out of a slot as a continuable structured exception
    of this code; its first parameter is the address of the UTF-16 message. }
  ZV_VEXLORIN_FAILURE_CODE = $E056584C;

type
  PZVAddIn = ^TZVAddIn;
  PZVInterface = ^TZVInterface;

  { --- The host's command interface as a table. The host builds it and hands its
    address to AttachHost. }
  TZVInterfaceQueryInterface = function(Self: PZVInterface; const IID: TGUID; out Obj: Pointer): HRESULT; stdcall;
  TZVInterfaceCount = function(Self: PZVInterface): LongWord; stdcall;
  { Action and Parameters are lent (nil is the empty text). Reply holds nil or a
    text the plug-in owns: assigning a WideString to it frees that text and stores
    the reply, which the plug-in then owns. 16 bytes. }
  TZVRunAction = procedure(var Reply: WideString; Self: PZVInterface; Action, Parameters: PWideChar); stdcall;

  TZVInterfaceVtbl = record
    QueryInterface: TZVInterfaceQueryInterface;
    AddRef: TZVInterfaceCount;
    Release: TZVInterfaceCount;
    RunAction: TZVRunAction;
  end;
  PZVInterfaceVtbl = ^TZVInterfaceVtbl;

  { The interface pointer is the address of this record: put it first in the
    host's own record, and the host finds itself from Self. }
  TZVInterface = record
    Vtbl: PZVInterfaceVtbl;
  end;

  { --- The plug-in interface as a table, 15 slots. The number is the argument
    bytes each removes. }
  TZVAddInQueryInterface = function(Self: PZVAddIn; const IID: TGUID; out Obj: Pointer): HRESULT; stdcall; { 12 }
  TZVAddInCount = function(Self: PZVAddIn): LongWord; stdcall; { 4 }
  { The plug-in frees what Result holds and stores a new text, which the caller
    owns (and Free Pascal frees with the variable). 8 }
  TZVReportText = procedure(var Result: WideString; Self: PZVAddIn); stdcall;
  { Language is lent. 12 }
  TZVReportDescription = procedure(var Result: WideString; Self: PZVAddIn; Language: PWideChar); stdcall;
  { Host is lent; the plug-in keeps a counted reference of its own. 8 }
  TZVAttachHost = procedure(Self: PZVAddIn; Host: PZVInterface); stdcall;
  { Text is lent; shows the settings modally on the calling thread. 8 }
  TZVConfigure = procedure(Self: PZVAddIn; Text: PWideChar); stdcall;
  TZVDetachHost = procedure(Self: PZVAddIn); stdcall; { 4 }
  { First and Second are lent; Result is the host's and is never written. 16 }
  TZVHandleEvent = procedure(var Result: WideString; Self: PZVAddIn; First, Second: PWideChar); stdcall;

  TZVAddInVtbl = record
    QueryInterface: TZVAddInQueryInterface;
    AddRef: TZVAddInCount;
    Release: TZVAddInCount;
    ReportId: TZVReportText;
    ReportName: TZVReportText;
    ReportVersion: TZVReportText;
    ReportDescription: TZVReportDescription;
    ReportEmail: TZVReportText;
    ReportHomePage: TZVReportText;
    ReportCopyright: TZVReportText;
    ReportMinHostVersion: TZVReportText;
    AttachHost: TZVAttachHost;
    Configure: TZVConfigure;
    DetachHost: TZVDetachHost;
    HandleEvent: TZVHandleEvent;
  end;
  PZVAddInVtbl = ^TZVAddInVtbl;

  TZVAddIn = record
    Vtbl: PZVAddInVtbl;
  end;

  { The export, by name: PlugIn holds nil or a reference, which is released; it
    receives a counted reference to a new object, which the caller owns. 4 }
  TRegisterPlugInTable = procedure(var PlugIn: PZVAddIn); stdcall;

{$if not defined(FPC) or defined(ZV_DELPHI_INTERFACES)}
  { --- Delphi: the same interfaces declared the ordinary way. (Free Pascal
    compiles these only when ZV_DELPHI_INTERFACES is defined, to check them; it
    lays the calls out otherwise, see above.) }
  IZVInterface = interface(IUnknown)
    ['{E29F4C61-83A7-4D2B-A5C8-1F6B09D7E34A}']
    function RunAction(const Action, Parameters: WideString): WideString; stdcall;
  end;

  IZVAddIn = interface(IUnknown)
    ['{3D8E6A17-C4F2-4B95-8E03-7A1B5C9F2D64}']
    function ReportId: WideString; stdcall;
    function ReportName: WideString; stdcall;
    function ReportVersion: WideString; stdcall;
    function ReportDescription(const Language: WideString): WideString; stdcall;
    function ReportEmail: WideString; stdcall;
    function ReportHomePage: WideString; stdcall;
    function ReportCopyright: WideString; stdcall;
    function ReportMinHostVersion: WideString; stdcall;
    procedure AttachHost(const Host: IZVInterface); stdcall;
    procedure Configure(const Text: WideString); stdcall;
    procedure DetachHost; stdcall;
    { The result is the host's own and is never written. }
    function HandleEvent(const First, Second: WideString): WideString; stdcall;
  end;

  TRegisterPlugIn = procedure(var PlugIn: IZVAddIn); stdcall;
{$ifend}

{ A lent text as a WideString of its own: its length is the one in front of it, so
  a text with a zero inside comes whole. }
function HostTextToString(Text: PWideChar): WideString;

implementation

function HostTextToString(Text: PWideChar): WideString;
begin
  if Text = nil then
    Result := ''
  else
    SetString(Result, Text, PLongWord(PAnsiChar(Text) - SizeOf(LongWord))^ div SizeOf(WideChar));
end;

end.
