"""The python tests' results in GoogleTest's XML, which scripts/tally.py counts like
any other test program's."""
import pathlib
from xml.sax.saxutils import escape, quoteattr


def write_cases(path, suite, cases):
    """cases: (name, reason) pairs; a reason of None or "" is a pass."""
    failures = sum(1 for _, reason in cases if reason)
    lines = [f'<testsuites tests="{len(cases)}" failures="{failures}" errors="0" disabled="0">',
             f'<testsuite name={quoteattr(suite)} tests="{len(cases)}" failures="{failures}">']
    for name, reason in cases:
        if reason:
            lines.append(f'<testcase name={quoteattr(name)}><failure message={quoteattr(reason.splitlines()[0])}>'
                         f'{escape(reason)}</failure></testcase>')
        else:
            lines.append(f'<testcase name={quoteattr(name)}/>')
    lines += ["</testsuite>", "</testsuites>"]
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join(lines) + "\n")
