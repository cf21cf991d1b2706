"""The anchor that GitHub gives a Markdown heading: one rule for the guides' link check
(check_docs.py) and for their HTML pages (packaging/render_guides.py)."""
import re
import unicodedata


def github_slug(heading):
    """The anchor GitHub gives a heading: its text lower-cased, without punctuation and
    symbols (but - and _), spaces turned into dashes."""
    parts = re.split(r'(`+[^`]*`+)', heading)
    text = ''
    for k, part in enumerate(parts):
        if k % 2:  # a code span: its text as it is
            text += part.strip('`')
            continue
        part = re.sub(r'!\[[^\]]*\]\([^)]*\)', '', part)
        part = re.sub(r'\[([^\]]*)\](?:\([^)]*\)|\[[^\]]*\])', r'\1', part)
        part = re.sub(r'<[^>]+>', '', part)
        text += re.sub(r'(?<!\w)_+|_+(?!\w)', '', part)  # emphasis, not snake_case
    kept = (c for c in text.strip().lower()
            if c in '-_ ' or unicodedata.category(c)[0] in 'LMN')
    return ''.join(kept).replace(' ', '-')


def unique_slug(heading, seen):
    """The heading's anchor on a page whose anchors so far are in seen (slug -> count):
    a repeated one gets -1, -2, ... as on GitHub."""
    slug = original = github_slug(heading)
    while slug in seen:
        seen[original] += 1
        slug = f'{original}-{seen[original]}'
    seen[slug] = 0
    return slug
