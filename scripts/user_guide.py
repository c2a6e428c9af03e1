"""The release's guides, from the Markdown they are written in, as Notepad shows them:
README.txt, the Windows user's guide, is the README's opening paragraph and its
"For Windows users" section; KIT.txt, the kit's guide, is its "For plug-in and host
authors" section; CHANGELOG.txt is CHANGELOG.md. One text, two forms.

Plain text: no Markdown marks, code as it is written (so `*Time*=` keeps the
asterisks the screen shows), tables as lists, every line at most 78 columns (Notepad
without word wrap cuts what is longer; a command line cannot be wrapped, so one that
does not fit stops the conversion), CR LF, and UTF-8 with a byte-order mark, which
every Notepad reads as UTF-8.

What only a reader of the sources can follow (a script, a folder of the build)
stands in the README between "<!-- README.md only -->" and "<!-- end -->", which
Markdown does not show; it is left out here.

usage: user_guide.py readme|kit|changelog SOURCE.md TARGET.txt
"""
import re
import sys
import textwrap

WIDTH = 78
USER_SECTION = "## For Windows users"
KIT_SECTION = "## For plug-in and host authors"
README_ONLY = re.compile(r"<!-- README\.md only -->.*?<!-- end -->", re.S)

HEADING = re.compile(r"(#+) (.*)")
ITEM = re.compile(r"(- |\d+\. )(.*)")
FENCE = "```"
PICTURE = re.compile(r"!\[[^\]]*\]\([^)]*\)")
LINK = re.compile(r"\[([^\]]+)\]\(([^)]+)\)")
CODE_SPAN = re.compile(r"`([^`]+)`")
EMPHASIS = re.compile(r"(?<![\w*])\*\*?(?=\S)(.+?)(?<=\S)\*?\*(?![\w*])")
# Code blocks of these kinds are commands: a reader copies them whole, so they are
# never wrapped. Any other block is output, wrapped where it is too long.
COMMANDS = {"sh", "bat", "cmd", "powershell"}
KEEP = "\0"  # stands for a space inside a code span that should stay on one line


class TooWide(Exception):
    """A line the guide cannot wrap to fit: a command, a long word."""


def section(markdown, heading):
    start = markdown.index(heading)
    end = markdown.find("\n## ", start + len(heading))
    return markdown[start:end if end != -1 else len(markdown)]


def source(kind, markdown):
    """The Markdown a guide is made from, without what is for the README alone."""
    markdown = README_ONLY.sub("", markdown.replace("\r\n", "\n"))
    if kind == "readme":
        opening = markdown[:markdown.index("\n## ")]
        user = section(markdown, USER_SECTION)
        return opening + "\n\n" + user[len(USER_SECTION):]
    if kind == "kit":
        return section(markdown, KIT_SECTION)
    return markdown


def blocks(lines):
    """Yields (kind, lines, tight): kind is heading, code, table, item or paragraph;
    tight tells an item that follows another item with no blank line between."""
    i, last = 0, None  # the kind of the block before, None after a blank line
    while i < len(lines):
        line = lines[i]
        if not line.strip() or PICTURE.fullmatch(line.strip()):
            i, last = i + 1, None
            continue
        if line.startswith(FENCE):
            end = lines.index(FENCE, i + 1)
            kind, body, i = "code", lines[i:end], end + 1
        elif HEADING.match(line):
            kind, body, i = "heading", [line], i + 1
        elif line.startswith("|"):
            end = next((j for j in range(i, len(lines)) if not lines[j].startswith("|")), len(lines))
            kind, body, i = "table", lines[i:end], end
        else:
            end = i + 1
            while end < len(lines) and lines[end].strip() and not starts_block(lines[end]):
                end += 1
            kind, body, i = "item" if ITEM.match(line) else "paragraph", lines[i:end], end
        yield kind, body, kind == last == "item"
        last = kind


def starts_block(line):
    return line.startswith((FENCE, "|")) or bool(HEADING.match(line) or ITEM.match(line))


def plain(text, keep_within):
    """Inline Markdown as plain text: code spans as written (a span that fits on a line
    is kept on one), pictures left out, links as their words, no emphasis marks."""
    spans = []

    def hold(match):
        code = match.group(1)
        spans.append(code.replace(" ", KEEP) if len(code) <= keep_within else code)
        return f"\1{len(spans) - 1}\2"

    text = CODE_SPAN.sub(hold, text)
    text = PICTURE.sub("", text)
    text = LINK.sub(link_words, text)
    text = EMPHASIS.sub(r"\1", text).replace("\\|", "|")
    return re.sub("\1(\\d+)\2", lambda m: spans[int(m.group(1))], text)


def link_words(link):
    """A link's words; an address on the web follows them, one in the sources does
    not (the reader of the text has no sources)."""
    words, target = link.groups()
    return f"{words} ({target})" if target.startswith("http") and target != words else words


def wrap(text, first, rest):
    wrapper = textwrap.TextWrapper(width=WIDTH, initial_indent=first, subsequent_indent=rest,
                                   break_long_words=False, break_on_hyphens=False)
    return [line.replace(KEEP, " ") for line in wrapper.wrap(plain(" ".join(text.split()), WIDTH - len(rest)))]


def heading(line, title):
    marks, text = HEADING.match(line).groups()
    text = title or plain(text, 0)
    return [text, ("=" if len(marks) <= 2 else "-") * len(text)]


def item(lines):
    mark, first = ITEM.match(lines[0]).groups()
    return wrap(" ".join([first] + lines[1:]), mark, " " * len(mark))


def table(rows):
    cells = [[cell.strip() for cell in re.split(r"(?<!\\)\|", row.strip())[1:-1]] for row in rows]
    header, body = cells[0], cells[2:]  # the second row holds the column marks
    items = []
    for row in body:
        if len(header) == 2:
            items.append(wrap(f"{row[0]}: {row[1]}" if row[1] else row[0], "- ", "  "))
            continue
        lines = wrap(row[0], "- ", "  ")
        for name, value in zip(header[1:], row[1:]):
            if value and value != "—":
                lines += wrap(f"{name}: {value}", "  ", "    ")
        items.append(lines)
    spaced = any(len(lines) > 2 for lines in items)  # a blank line between long items
    out = []
    for lines in items:
        out += ([""] if spaced and out else []) + lines
    return out


def code(lines):
    kind, body = lines[0][len(FENCE):].strip(), lines[1:]
    out = []
    for line in body:
        if len("    " + line) <= WIDTH or not line.strip():
            out.append(("    " + line).rstrip())
        elif kind in COMMANDS:
            raise TooWide(f"a command of {len(line)} columns does not fit in {WIDTH - 4}: {line}")
        else:
            out += textwrap.wrap(line, WIDTH, initial_indent="    ", subsequent_indent="        ",
                                 break_long_words=False, break_on_hyphens=False)
    return out


def convert(markdown, title=None):
    """The guide's text, lines ended by LF; title replaces the first heading's."""
    parts, tight = [], []
    for kind, lines, is_tight in blocks(markdown.strip("\n").splitlines()):
        if kind == "heading":
            parts.append(heading(lines[0], title if not parts else None))
        elif kind == "code":
            parts.append(code(lines))
        elif kind == "table":
            parts.append(table(lines))
        elif kind == "item":
            parts.append(item(lines))
        else:
            parts.append(wrap(" ".join(lines), "", ""))
        tight.append(is_tight)
    text = ""
    for lines, is_tight in zip(parts, tight):
        text += ("\n" if is_tight else "\n\n" if text else "") + "\n".join(lines)
    for number, line in enumerate(text.splitlines(), 1):
        if len(line) > WIDTH:
            raise TooWide(f"line {number} has {len(line)} columns: {line}")
    return text + "\n"


def guide(kind, markdown):
    """The text of the readme, kit or changelog guide, lines ended by LF."""
    title = None
    if kind == "kit":
        title = "Vexlorin " + KIT_SECTION[3].lower() + KIT_SECTION[4:]
    try:
        return convert(source(kind, markdown), title)
    except TooWide as error:
        raise TooWide(f"the {kind} guide: {error}") from None


def notepad_text(text):
    # With a byte-order mark, so that every Notepad reads the Cyrillic texts and the
    # copyright sign as UTF-8, and with CR LF, which every Notepad ends a line at.
    return ("\ufeff" + text.replace("\n", "\r\n")).encode("utf-8")


def main():
    kind, source_path, target = sys.argv[1:4]
    with open(source_path, encoding="utf-8") as file:
        markdown = file.read()
    try:
        text = guide(kind, markdown)
    except TooWide as error:
        sys.exit(f"user_guide.py: {source_path}: {error}")
    with open(target, "wb") as file:
        file.write(notepad_text(text))


if __name__ == "__main__":
    main()
