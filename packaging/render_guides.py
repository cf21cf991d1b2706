#!/usr/bin/python3
"""Renders README.md and the guides in docs/ as HTML pages for the Windows zip.

Usage: render_guides.py SOURCE_ROOT OUTPUT_FOLDER

OUTPUT_FOLDER gets README.html and docs/**/*.html beside the pictures, laid out as the
Markdown is, so every relative link keeps its target: links to a .md page are turned into
links to its .html page, and each heading gets the id that GitHub gives it, so that the
guides' #anchors work in a browser too. cmark-gfm (Debian's package) does the Markdown;
a page whose link leads nowhere fails the run.
"""
import html
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "docs"))
from heading_slug import unique_slug  # noqa: E402  the rule the link check uses too

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{title}</title>
<style>
body {{ font-family: Segoe UI, Arial, sans-serif; max-width: 60em; margin: 1em auto; padding: 0 1em; line-height: 1.45; }}
pre {{ background: #f4f4f4; padding: 0.6em; overflow-x: auto; }}
code {{ font-family: Consolas, monospace; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #ccc; padding: 0.2em 0.5em; vertical-align: top; }}
img {{ max-width: 100%; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""

HEADING = re.compile(r"<h([1-6])>(.*?)</h\1>", re.S)
HREF = re.compile(r'(href|src)="([^"#:]*)(#[^"]*)?"')


def pages(root):
    yield root / "README.md"
    yield from sorted((root / "docs").rglob("*.md"))


def heading_text(inner):
    return html.unescape(re.sub(r"<[^>]+>", "", inner))


def add_heading_ids(body):
    seen = {}

    def with_id(match):
        level, inner = match.groups()
        slug = unique_slug(heading_text(inner), seen)
        return f'<h{level} id="{slug}">{inner}</h{level}>'

    return HEADING.sub(with_id, body)


def link_to_html(match):
    attribute, target, anchor = match.group(1), match.group(2), match.group(3) or ""
    if target.endswith(".md"):
        target = target[:-3] + ".html"
    return f'{attribute}="{target}{anchor}"'


def render(page):
    body = subprocess.run(
        ["cmark-gfm", "-e", "table", "-e", "autolink", str(page)],
        check=True, capture_output=True, text=True).stdout
    body = HREF.sub(link_to_html, add_heading_ids(body))
    title = re.search(r"^# (.*)$", page.read_text(encoding="utf-8"), re.M)
    return PAGE.format(title=html.escape(title.group(1) if title else page.stem), body=body)


def broken_links(out):
    """Every relative href and src of the rendered pages: the file, and the id it names."""
    ids = {}
    problems = []
    for page in out.rglob("*.html"):
        ids[page] = set(re.findall(r' id="([^"]+)"', page.read_text(encoding="utf-8")))
    for page in out.rglob("*.html"):
        for _, target, anchor in HREF.findall(page.read_text(encoding="utf-8")):
            destination = (page.parent / target).resolve() if target else page
            if not destination.exists():
                problems.append(f"{page.relative_to(out)}: no {target}")
            elif anchor and destination.suffix == ".html" and anchor[1:] not in ids[destination]:
                problems.append(f"{page.relative_to(out)}: no heading {target}{anchor}")
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    for page in pages(root):
        target = out / page.relative_to(root).with_suffix(".html")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(render(page), encoding="utf-8")
    for picture in (root / "docs").rglob("*.png"):
        target = out / picture.relative_to(root)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(picture.read_bytes())
    problems = broken_links(out)
    for problem in problems:
        print(f"render_guides: {problem}", file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
