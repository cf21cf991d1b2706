#!/usr/bin/python3
"""Keeps the guides (README.md and docs/**/*.md) true: their links resolve, and their
console examples, run with cram against the built trevik4-cli and trevik4-sim, print what
the guides show.

  check_docs.py links [ROOT]
  check_docs.py examples [--bin DIR]... [--work DIR] [--only FILE[:LINE]] [ROOT]

Links: every relative [text](target), ![alt](target), [name]: target, and HTML href="..."
or src="..." outside code must name an existing file (relative to the page; to ROOT when
it starts with /), and a #anchor must be the GitHub slug of a heading of the page it
names (or an HTML id or name there). Links with a scheme (https:, mailto:) are skipped.

How the guides write examples:
- A ```console block is an example. A line "$ COMMAND" is a command, and a command line
  ending in " \\" goes on in the next line; the lines up to the next command are that
  command's output, exactly. A status other than 0 fails the command unless the guide
  shows it ("; echo $?"). Values that change from run to run match any such value: VARYING.
- A fenced block of any other kind holding a line that starts with "$ " is refused: a
  transcript is either run or left out with a reason.
- HTML comments right above a console block (blank lines may come between) are directives:
    <!-- example not run: REASON -->   the block is left out and listed with its reason
    <!-- example setup:
    COMMAND                            hidden commands, run first in the same shell; each
    -->                                must print nothing and succeed
    <!-- example continues -->         the block runs on in the previous console block of
                                       the page: the same folder, home, simulators, variables
- Every example (with the blocks that continue it) is one cram test of its own: a fresh
  bash, HOME a new folder and the working folder, XDG_{DATA,CONFIG,CACHE}_HOME and every
  TREVIK4_* variable unset, the --bin folders first on PATH, cram's LANG=LC_ALL=C and
  TZ=GMT, stdin /dev/null. "trevik4-sim ARGS &" starts the simulator in the background and
  returns once its port link exists; serve_port TCPPORT N raw|rfc2217 puts ser2net in front
  of COM N. Everything started in the background is stopped when the example ends
  (tests/docs/example-env.sh). An example gets TIME_LIMIT seconds in all.
"""

import argparse
import codecs
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

from cram._diff import esc, glob, regex, unified_diff

from heading_slug import unique_slug

HERE = Path(__file__).resolve().parent
ENV_FILE = HERE / 'example-env.sh'
TIME_LIMIT = 300
ENDED = 'the example ended'

# Values in the guides' output that change from run to run: what finds one in a guide's
# line, and the pattern that the actual output must match in its place.
VARYING = [
    (r'(?<!\d)\d{8}-\d{6}-\d{3}(?!\d)', r'\d{8}-\d{6}-\d{3}'),  # a kept memory's id stamp
    (r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z', r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z'),
    (r'(?<![\d:])\d\d:\d\d:\d\d\.\d{3}(?!\d)', r'\d\d:\d\d:\d\d\.\d{3}'),  # a clock time
    (r'(?<![\w.])\d+(?:\.\d+)? ms\b', r'\d+(\.\d+)? ms'),  # a duration
    (r'/dev/pts/\d+', r'/dev/pts/\d+'),
    (r'(?:[0-9A-F]{2}:){31}[0-9A-F]{2}', r'([0-9A-F]{2}:){31}[0-9A-F]{2}'),  # a SHA-256
    (r'/home/ala(?![\w.-])', r'\S+'),  # the guides' user's home: the example's own
]
FIND_VARYING = re.compile('|'.join(f'(?P<v{i}>{find})' for i, (find, _) in enumerate(VARYING)))

# As cram escapes an output line that holds control or non-ASCII bytes (then " (esc)").
NEEDS_ESCAPE = re.compile(rb'[\x00-\x09\x0b-\x1f\x7f-\xff]')
ESCAPED = re.compile(rb'[\x00-\x09\x0b-\x1f\\\x7f-\xff]')
ESCAPES = {b'\\': b'\\\\', b'\r': b'\\r', b'\t': b'\\t'}
ANNOTATIONS = (' (re)', ' (glob)', ' (esc)', ' (no-eol)')


def cram_escape(data):
    return ESCAPED.sub(lambda m: ESCAPES.get(m[0], b'\\x%02x' % m[0][0]), data)


def cram_line(text):
    """The line of a .t file (without indent) that a guide's output line stands for."""
    data = text.encode()
    escape = NEEDS_ESCAPE.search(data) is not None
    pieces, last = [], 0  # (bytes, whether it is a pattern already)
    for m in FIND_VARYING.finditer(text):
        pieces += [(text[last:m.start()].encode(), False),
                   (VARYING[int(m.lastgroup[1:])][1].encode(), True)]
        last = m.end()
    pieces.append((text[last:].encode(), False))
    # A line that ends like one of cram's annotations, or that starts with "> " (cram's
    # continuation), is matched as a pattern of itself.
    if len(pieces) == 1 and not text.endswith(ANNOTATIONS) and not text.startswith('>'):
        return cram_escape(data) + b' (esc)' if escape else data
    line = b''.join(p if pattern else re.escape(cram_escape(p) if escape else p)
                    for p, pattern in pieces)
    if escape:
        line += re.escape(b' (esc)')
    if line.startswith(b'>'):
        line = b'\\' + line
    return line + b' (re)'


def shown(line):
    """An output line of cram's (.t.err, without indent) as the program printed it."""
    line = line.rstrip(b'\n')
    if line.endswith(b' (esc)'):
        line = codecs.escape_decode(line[:-6])[0]
    return line.decode('utf-8', 'replace')


# --- pages ----------------------------------------------------------------------------

FENCE = re.compile(r'^(\s*)(`{3,}|~{3,})\s*([^`\s]*)')
ATX = re.compile(r'^ {0,3}#{1,6}(?:\s+(.*?))?(?:\s+#+)?\s*$')
SETEXT = re.compile(r'^ {0,3}(=+|-+)\s*$')
CODE_SPAN = re.compile(r'(`+)(?!`)(.*?[^`])\1(?!`)')
INLINE_LINK = re.compile(r'!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]'  # [text], ![alt]
                         r'\(\s*(<[^>]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)'  # (target
                         r'(?:\s+(?:"[^"]*"|\'[^\']*\'))?\s*\)')  # "title")
REFERENCE = re.compile(r'^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)')
HTML_LINK = re.compile(r'<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*"([^"]*)"', re.I)
HTML_ID = re.compile(r'<[a-z]+\b[^>]*?\b(?:id|name)\s*=\s*"([^"]*)"', re.I)
COMMAND_LINE = '$ '
STRAY_DIRECTIVE = 'an example directive must stand right above a console block'


@dataclass
class Command:
    path: str
    line: int
    shell: list  # its lines as the guide shows them, without "$ "
    expected: list = field(default_factory=list)  # (line, text) of its output
    kind: str = 'command'  # or 'setup', or 'hidden' (the example's start and end)


@dataclass(eq=False)
class Block:
    path: str
    line: int
    end: int
    commands: list
    not_run: str = None  # the reason
    not_run_line: int = 0
    continues: int = 0  # the line of its "example continues"


def parse_commands(path, lines, setup=False):
    """Commands from (line, text) pairs, each line a command (setup) or each "$ " line one;
    returns (commands, the line of output before any)."""
    commands, going_on = [], False
    for number, text in lines:
        if going_on:
            commands[-1].shell.append(text)
        elif setup or text.startswith(COMMAND_LINE):
            shell = text if setup else text[len(COMMAND_LINE):]
            commands.append(Command(path, number, [shell], kind='setup' if setup else 'command'))
        elif commands:
            commands[-1].expected.append((number, text))
            continue
        else:
            return commands, number
        going_on = text.endswith(' \\')
    return commands, None


class Page:
    """One Markdown page: its console blocks with their directives, the lines of prose
    (where links count and headings stand), and what is wrong in it."""

    def __init__(self, root, file):
        self.file = file
        self.rel = os.path.relpath(file, root)
        self.lines = [line.rstrip('\r') for line in file.read_text('utf-8', 'replace').split('\n')]
        self.blocks, self.prose, self.errors = [], [], []
        self._scan()
        self.chains = self._chains()

    def error(self, line, message):
        self.errors.append((line, message))

    def _scan(self):
        lines, i, pending = self.lines, 0, []  # pending: example directives, (line, text)
        while i < len(lines):
            line = lines[i]
            fence = FENCE.match(line)
            if fence:
                close = re.compile(rf'^\s*{re.escape(fence[2][0])}{{{len(fence[2])},}}\s*$')
                end = i + 1
                while end < len(lines) and not close.match(lines[end]):
                    end += 1
                indent = len(fence[1])
                body = [(n + 1, re.sub(rf'^ {{0,{indent}}}', '', lines[n]))
                        for n in range(i + 1, min(end, len(lines)))]
                self._block(i + 1, end + 1, fence[3], body, pending)
                pending, i = [], end + 1
                continue
            if line.lstrip().startswith('<!--'):
                end = i
                while end < len(lines) - 1 and '-->' not in lines[end]:
                    end += 1
                body = '\n'.join(lines[i:end + 1]).split('<!--', 1)[1].split('-->', 1)[0]
                if re.match(r'\s*example\b', body):
                    pending.append((i + 1, body))
                i = end + 1
                continue
            if line.strip():
                for number, _ in pending:
                    self.error(number, STRAY_DIRECTIVE)
                pending = []
                self.prose.append((i + 1, line))
            i += 1
        for number, _ in pending:
            self.error(number, STRAY_DIRECTIVE)

    def _block(self, line, end, info, body, directives):
        if info != 'console':
            for number, _ in directives:
                self.error(number, f'{STRAY_DIRECTIVE}, not a ```{info} block')
            if any(text.startswith(COMMAND_LINE) for _, text in body):
                self.error(line, 'a transcript must be a console block')
            return
        block = Block(self.rel, line, end, [])
        for number, text in directives:
            words = ' '.join(text.split())
            if words.startswith('example not run:'):
                block.not_run = words[len('example not run:'):].strip()
                block.not_run_line = number
                if not block.not_run:
                    self.error(number, 'an example not run needs a reason: '
                                       '<!-- example not run: REASON -->')
                    block.not_run = '(no reason given)'
            elif words.startswith('example setup:'):
                parts = text.split('\n')
                parts[0] = parts[0].split('example setup:', 1)[1]
                lines = [(number + k, part.strip()) for k, part in enumerate(parts) if part.strip()]
                setup, _ = parse_commands(self.rel, lines, setup=True)
                block.commands += setup
            elif words == 'example continues':
                block.continues = number
            else:
                self.error(number, f'unknown example directive: <!-- {words} -->')
        if block.not_run is not None:
            self.blocks.append(block)
            return
        commands, stray = parse_commands(self.rel, body)
        if stray is not None:
            self.error(stray, 'output before the first command ("$ ") of a console block')
        elif not commands:
            self.error(line, 'a console block without a command ("$ ")')
        else:
            block.commands += commands
            self.blocks.append(block)

    def _chains(self):
        """The examples to run: lists of blocks, each continued by the ones after it."""
        chains, previous = [], None
        for block in self.blocks:
            if block.continues and (previous is None or previous.not_run is not None):
                self.error(block.continues,
                           'the example continues none: no run console block comes before it')
            elif block.not_run is not None:
                pass
            elif block.continues:
                chains[-1].append(block)
            else:
                chains.append([block])
            previous = block
        return chains

    def links(self):
        """(line, target) of every link in the prose, code spans left out."""
        for number, line in self.prose:
            line = CODE_SPAN.sub(lambda m: ' ' * len(m[0]), line)
            texts = [line]
            while texts:
                text = texts.pop()
                for m in INLINE_LINK.finditer(text):
                    texts.append(m[1])
                    yield number, m[2].strip('<>')
            for m in [REFERENCE.match(line)] + list(HTML_LINK.finditer(line)):
                if m:
                    yield number, m[1].strip('<>')

    def anchors(self):
        """The anchors that GitHub gives the page's headings, and the HTML ids in it."""
        slugs, previous = {}, (0, '')
        for number, line in self.prose:
            heading = ATX.match(line)
            text = heading[1] or '' if heading else None
            if (text is None and SETEXT.match(line) and previous[0] == number - 1
                    and not ATX.match(previous[1])
                    and not re.match(r'\s*([-*+|>]|\d+\.)', previous[1])):  # no list, table, quote
                text = previous[1].strip()
            if text is not None:
                unique_slug(text, slugs)
            slugs.update((m[1], 0) for m in HTML_ID.finditer(line))
            previous = (number, line)
        return set(slugs)


def guide_files(root):
    readme = root / 'README.md'
    return ([readme] if readme.exists() else []) + sorted((root / 'docs').glob('**/*.md'))


# --- links ----------------------------------------------------------------------------

EXTERNAL = re.compile(r'[A-Za-z][A-Za-z0-9+.-]*:|//')  # https:, mailto:, //host


def broken(root, page, target, pages):
    """Why a relative link does not resolve, or None."""
    path, _, anchor = target.partition('#')
    path = urllib.parse.unquote(path.split('?')[0])
    if not path:
        file = page.file
    elif path.startswith('/'):
        file = root / path.lstrip('/')
    else:
        file = page.file.parent / path
    file = Path(os.path.normpath(file))
    if not file.exists():
        return f'no such file: {os.path.relpath(file, root)}'
    if not anchor or file.suffix.lower() != '.md':
        return None
    if file not in pages:
        pages[file] = Page(root, file)
    if urllib.parse.unquote(anchor) not in pages[file].anchors():
        return f'no heading with the anchor #{anchor} in {pages[file].rel}'
    return None


def check_links(root):
    pages = {file: Page(root, file) for file in guide_files(root)}
    checked = failed = 0
    for page in list(pages.values()):
        for number, target in page.links():
            if EXTERNAL.match(target):
                continue
            checked += 1
            why = broken(root, page, target, pages)
            if why:
                print(f'{page.rel}:{number}: broken link {target} ({why})')
                failed += 1
    print(f'links: {checked} checked, {failed} broken')
    return 1 if failed else 0


# --- examples -------------------------------------------------------------------------

SIM_IN_BACKGROUND = re.compile(r'^\s*trevik4-sim((?:\s[^&|;<>]*?)?)\s*&\s*(?:#.*)?$')


def shell_lines(command):
    """A command's lines in the .t file: the simulator started through start_sim, and
    every command reading /dev/null (cram gives the shell its script on stdin)."""
    if command.kind == 'hidden':
        return [b'$ ' + command.shell[0].encode()]
    lines = command.shell
    sim = SIM_IN_BACKGROUND.match(re.sub(r' \\\n', ' ', '\n'.join(lines)))
    if sim:
        lines = ['start_sim' + sim[1]]
    return ([b'$ { ' + lines[0].encode()] + [b'> ' + line.encode() for line in lines[1:]]
            + [b'> } </dev/null'])


def write_test(chain, path):
    """Writes the chain's cram test; returns its commands: (command, its block, its lines)."""
    first, last = chain[0], chain[-1]
    start = Command(first.path, first.line, [f'. {shlex.quote(str(ENV_FILE))}'], kind='hidden')
    # The end says so: a shell that ended early (exit, a killed shell) runs no command after.
    end = Command(last.path, last.line, [f'end_example && echo "{ENDED}"'], [(last.line, ENDED)],
                  'hidden')
    commands = ([(start, first)] + [(c, block) for block in chain for c in block.commands]
                + [(end, last)])
    text = [f'The example at {first.path}:{first.line}, by {Path(__file__).name}.\n'.encode()]
    listed = []
    for command, block in commands:
        lines = [b'  ' + line + b'\n' for line in shell_lines(command)]
        text += lines + [b'  ' + cram_line(t) + b'\n' for _, t in command.expected]
        listed.append((command, block, lines))
    path.write_bytes(b''.join(text))
    return listed


def outputs(err_lines, listed):
    """Each command's output lines in cram's .t.err (None: the shell ended before it)."""
    starts, position = [], 0
    for _, _, lines in listed:
        try:
            starts.append(err_lines.index(lines[0], position))
            position = starts[-1] + 1
        except ValueError:
            starts.append(None)
    result = []
    for k, start in enumerate(starts):
        following = [s for s in starts[k + 1:] if s is not None] + [len(err_lines)]
        result.append(None if start is None else err_lines[start + len(listed[k][2]):following[0]])
    return result


def title(command):
    where = f'{command.path}:{command.line}:'
    if command.kind == 'hidden':
        return f"{where} the example's {'end' if command.expected else 'start'} failed"
    shell = '\n'.join(command.shell)
    return f'{where} {"setup line failed: " if command.kind == "setup" else "$ "}{shell}'


def report(command, expected, actual):
    """The guide's expected lines against the actual output, as a unified diff whose
    hunks count the guide's lines; None when they match as cram matches them."""
    diff = list(unified_diff(expected, actual, matchers=[esc, glob, regex]))
    if not diff:
        return None
    numbers = [n for n, _ in command.expected]
    after = numbers[-1] + 1 if numbers else command.line + len(command.shell)
    out = [title(command), f'--- {command.path}', '+++ actual output']
    for line in diff[2:]:
        if line.startswith(b'@@'):
            a, n, b, m = map(int, re.findall(rb'\d+', line)[:4])
            i, j = a - 1, b - 1
            out.append(f'@@ -{numbers[i] if i < len(numbers) else after},{n} +{b},{m} @@')
        elif line.startswith(b'+'):
            out.append('+' + shown(actual[j][2:]))
            j += 1
        else:
            out.append(line[:1].decode() + command.expected[i][1])
            i += 1
            j += line.startswith(b' ')
    return '\n'.join(out)


def run_chain(chain, work, env):
    """Runs one example; returns the set of its blocks that failed."""
    first = chain[0]
    name = re.sub(r'[^\w.-]', '_', f'{first.path}_{first.line}')
    test = work / f'{name}.t'
    listed = write_test(chain, test)
    folder = work / f'{name}.tmp'
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    # timeout signals the whole process group: cram, the example's shell, its simulators.
    run = subprocess.Popen(['timeout', '-k', '10', str(TIME_LIMIT), 'cram3', '--shell=/bin/bash',
                            '--keep-tmpdir', '-q', test.name],
                           cwd=work, env={**env, 'TMPDIR': str(folder)}, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        output = run.communicate()[0]
    except KeyboardInterrupt:
        run.terminate()  # timeout passes it on to the group
        run.wait()
        raise
    if run.returncode == 0:
        shutil.rmtree(folder)
        return set()
    failed, reports = set(), []
    err = Path(f'{test}.err')
    if run.returncode in (124, 137):
        reports.append(f'{first.path}:{first.line}: the example ran out of its {TIME_LIMIT} s')
        failed = set(chain)
    elif run.returncode != 1 or not err.exists():
        reports.append(f'{first.path}:{first.line}: cram failed (exit {run.returncode}):\n'
                       + output.decode('utf-8', 'replace'))
        failed = set(chain)
    else:
        actuals = outputs(err.read_bytes().splitlines(True), listed)
        # Without the end's line, the shell ended early: in command k, when cram lists
        # command k + 1 (with no output) and none after it.
        ended = len(actuals)
        if f'  {ENDED}\n'.encode() not in (actuals[-1] or []):
            ended = next((k for k, actual in enumerate(actuals) if actual is None), ended) - 2
        for k, ((command, block, _), actual) in enumerate(zip(listed, actuals)):
            if k > ended:
                failed.add(block)
                continue
            expected = [b'  ' + cram_line(t) + b'\n' for _, t in command.expected]
            text = report(command, expected, actual)
            if k == ended:
                text = (f"{text or title(command)}\n"
                        "  the example's shell ended in this command; nothing after it ran")
            if text:
                reports.append(text)
                failed.add(block)
        if not reports:
            reports.append(f'{first.path}:{first.line}: cram found a difference; see {err}')
            failed = set(chain)
    print('\n'.join(reports))
    print(f'  (the test: {test}; the example\'s folder: under {folder})\n')
    return failed


def check_examples(root, bins, work, only):
    pages = [Page(root, file) for file in guide_files(root)]
    path, _, line = (only or '').partition(':')
    if only:
        path = os.path.relpath(Path(path).resolve(), root) if Path(path).exists() else path
        pages = [p for p in pages if p.rel == path]

    def chosen(block):
        return not line or block.line <= int(line) <= block.end

    chains = [chain for page in pages for chain in page.chains if any(map(chosen, chain))]
    not_run = [b for p in pages for b in p.blocks if b.not_run is not None and chosen(b)]
    errors = sorted((p.rel, n, m) for p in pages for n, m in p.errors)
    for path, number, message in errors:
        print(f'{path}:{number}: {message}')

    env = {k: v for k, v in os.environ.items() if not k.startswith('TREVIK4_')
           and k not in ('XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME')}
    env['PATH'] = os.pathsep.join([str(Path(b).resolve()) for b in bins]
                                  + [env.get('PATH', '/usr/bin:/bin')])
    blocks = failed = 0
    for chain in chains:
        blocks += len(chain)
        failed += len(run_chain(chain, work, env))
    print(f'examples: {blocks} run, {blocks - failed} passed, {failed} failed, '
          f'{len(not_run)} not run')
    for block in not_run:
        print(f'  {block.path}:{block.not_run_line}: {block.not_run}')
    return 1 if failed or errors else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    commands = parser.add_subparsers(dest='command', required=True)
    links = commands.add_parser('links', help='check the relative links and their anchors')
    examples = commands.add_parser('examples', help='run the console examples with cram')
    examples.add_argument('--bin', action='append', default=[], metavar='DIR',
                          help='a folder put first on PATH (repeatable)')
    examples.add_argument('--work', metavar='DIR', help="the folder of the cram tests (kept)")
    examples.add_argument('--only', metavar='FILE[:LINE]', help="only this guide's examples")
    for sub in (links, examples):
        sub.add_argument('root', nargs='?', default=str(HERE.parent.parent), metavar='ROOT')
    args = parser.parse_args()
    sys.stdout.reconfigure(encoding='utf-8', errors='replace', line_buffering=True)
    root = Path(args.root).resolve()
    if args.command == 'links':
        return check_links(root)
    for folder in args.bin:
        if not Path(folder).is_dir():
            parser.error(f'--bin {folder}: no such folder')
    if args.work:
        work = Path(args.work).resolve()
        work.mkdir(parents=True, exist_ok=True)
        for old in [*work.glob('*.t'), *work.glob('*.t.err')]:
            old.unlink()
        for old in work.glob('*.tmp'):
            shutil.rmtree(old)
        return check_examples(root, args.bin, work, args.only)
    work = Path(tempfile.mkdtemp(prefix='trevik4-examples-'))
    status = check_examples(root, args.bin, work, args.only)
    if status == 0:
        shutil.rmtree(work)
    return status


if __name__ == '__main__':
    sys.exit(main())
