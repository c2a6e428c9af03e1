"""Writes the Windows user's guide as plain text with CR LF line ends, for the release's
README.txt, from the README's "For Windows users" section: one text, two forms.

usage: user_guide.py README.md OUTPUT.txt
"""
import re
import sys

SECTION = "## For Windows users"


def section(markdown):
    start = markdown.index(SECTION)
    end = markdown.find("\n## ", start + len(SECTION))
    return markdown[start:end if end != -1 else len(markdown)].strip("\n").splitlines()


def plain(text):
    text = re.sub(r"!\[[^\]]*\]\([^)]*\)", "", text)      # pictures
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)   # links keep their words
    text = text.replace("**", "").replace("`", "")
    return re.sub(r"(?<!\w)\*([^*]+)\*(?!\w)", r"\1", text)  # emphasis


def table(rows):
    cells = [[plain(cell.strip()) for cell in row.strip().strip("|").split("|")] for row in rows]
    cells = [row for row in cells if not all(re.fullmatch(r":?-+:?", cell) for cell in row)]
    header, body = cells[0], cells[1:]
    lines = []
    for row in body:
        parts = [f"{name}: {value}" for name, value in zip(header, row) if value and value != "—"]
        lines.append("  - " + parts[0].split(": ", 1)[1] + ("" if len(parts) == 1 else "\n    " +
                     "\n    ".join(parts[1:])))
    return lines


def convert(lines):
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out.extend(table(rows))
            continue
        heading = re.match(r"(#+) (.*)", line)
        if heading:
            title = plain(heading.group(2))
            if heading.group(1) == "##":
                title = "Vexlorin " + title[0].lower() + title[1:]
            out.append(title)
            out.append(("=" if len(heading.group(1)) <= 2 else "-") * len(title))
        elif not line.startswith("!["):
            out.append(plain(line))
        i += 1
    text = "\n".join(out)
    return re.sub(r"\n{3,}", "\n\n", text).strip("\n") + "\n"


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as file:
        text = convert(section(file.read()))
    # With a byte-order mark, so that every Notepad reads the Cyrillic texts as UTF-8.
    with open(target, "w", encoding="utf-8-sig", newline="\r\n") as file:
        file.write(text)


main()
