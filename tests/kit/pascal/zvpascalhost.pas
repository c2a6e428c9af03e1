{ A host written in Free Pascal, through ZVPluginIntf's tables: loads a plug-in,
  prints its identity, attaches a host of its own with two downloads, raises two
  events a second apart (slow, then fast), detaches and unloads.

    zvpascalhost.exe PATH\TO\Plugin.dll }
program zvpascalhost;

{$mode delphi}
{$apptype console}

uses
  Windows, SysUtils, ZVPluginIntf;

type
  { The interface first: its address is the record's. }
  TPascalHost = record
    Face: TZVInterface;
    References: LongInt;
    Slow: Boolean;
  end;
  PPascalHost = ^TPascalHost;

function HostQueryInterface(Self: PZVInterface; const IID: TGUID; out Obj: Pointer): HRESULT; stdcall;
begin
  if IsEqualGUID(IID, IID_IZVInterface) or IsEqualGUID(IID, IID_IUnknownStandard) then
  begin
    InterlockedIncrement(PPascalHost(Self)^.References);
    Obj := Self;
    Result := S_OK;
  end
  else
  begin
    Obj := nil;
    Result := E_NOINTERFACE;
  end;
end;

function HostAddRef(Self: PZVInterface): LongWord; stdcall;
begin
  Result := LongWord(InterlockedIncrement(PPascalHost(Self)^.References));
end;

function HostRelease(Self: PZVInterface): LongWord; stdcall;
begin
  Result := LongWord(InterlockedDecrement(PPascalHost(Self)^.References));
end;

{ Reply holds nil or the plug-in's text; the assignment frees it and stores ours. }
procedure HostRunAction(var Reply: WideString; Self: PZVInterface; Action, Parameters: PWideChar); stdcall;
var
  Name, Argument: WideString;
begin
  Name := HostTextToString(Action);
  Argument := HostTextToString(Parameters);
  if Name = 'GetDownloadIDsList' then
    Reply := '7 8 '
  else if Name = 'GetDownloadInfoByID' then
  begin
    if PPascalHost(Self)^.Slow then Reply := '<speed>300</speed>' else Reply := '<speed>9000</speed>';
  end
  else if (Name = 'StopAll') or (Name = 'StartAll') then
    Reply := 'OK'
  else
    Reply := '';
  WriteLn('  RunAction("', String(Name), '", "', String(Argument), '") -> "', String(Reply), '"');
end;

const
  HostTable: TZVInterfaceVtbl = (
    QueryInterface: HostQueryInterface; AddRef: HostAddRef; Release: HostRelease; RunAction: HostRunAction);

var
  Host: TPascalHost;
  Lib: HMODULE;
  RegisterPlugIn: TRegisterPlugInTable;
  PlugIn: PZVAddIn;
  Text, Language, Untouched: WideString;
  Path: WideString;
  Left: LongWord;

procedure Show(const Slot: TZVReportText; const Label_: String);
begin
  Slot(Text, PlugIn);
  WriteLn(Label_, ' "', String(Text), '"');
end;

begin
  if ParamCount <> 1 then
  begin
    WriteLn('usage: zvpascalhost PLUGIN.dll');
    Halt(2);
  end;
  Path := WideString(ParamStr(1));
  Lib := LoadLibraryW(PWideChar(Path));
  if Lib = 0 then
  begin
    WriteLn('cannot load ', ParamStr(1));
    Halt(1);
  end;
  RegisterPlugIn := TRegisterPlugInTable(GetProcAddress(Lib, 'RegisterPlugIn'));
  PlugIn := nil;
  RegisterPlugIn(PlugIn);
  Show(PlugIn^.Vtbl^.ReportId, 'id');
  Show(PlugIn^.Vtbl^.ReportName, 'name');
  Show(PlugIn^.Vtbl^.ReportVersion, 'version');
  Show(PlugIn^.Vtbl^.ReportMinHostVersion, 'min. host version');
  Language := 'english';
  PlugIn^.Vtbl^.ReportDescription(Text, PlugIn, PWideChar(Language));
  WriteLn('description "', String(Text), '"');

  Host.Face.Vtbl := @HostTable;
  Host.References := 1;
  PlugIn^.Vtbl^.AttachHost(PlugIn, @Host.Face);
  WriteLn('attached: the host has ', Host.References - 1, ' reference(s) from the plug-in');
  Host.Slow := True;
  WriteLn('event 1');
  PlugIn^.Vtbl^.HandleEvent(Untouched, PlugIn, nil, nil);
  Sleep(1100);
  Host.Slow := False;
  WriteLn('event 2');
  PlugIn^.Vtbl^.HandleEvent(Untouched, PlugIn, nil, nil);
  PlugIn^.Vtbl^.DetachHost(PlugIn);
  WriteLn('detached: ', Host.References - 1, ' reference(s) left');
  Left := PlugIn^.Vtbl^.Release(PlugIn);
  WriteLn('released: ', Left);
  Text := '';
  FreeLibrary(Lib);
  WriteLn('done');
end.
