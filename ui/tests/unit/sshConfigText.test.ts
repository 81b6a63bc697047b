import { describe, expect, it } from 'vitest';

import {
  addHostBlock,
  appendDirective,
  blockText,
  checkConfigValue,
  checkDirectiveKey,
  checkPatterns,
  copyAlias,
  deleteConfigBlock,
  deleteConfigLine,
  duplicateConfigBlock,
  effectiveValue,
  otherValues,
  parseSshConfig,
  rewriteDirectiveLine,
  setBlockPatterns,
  setDirectiveValue,
  setDirectiveValues,
  tokenizeConfigLine,
} from '../../src/config/textModel';

const lines = (...l: string[]) => l.join('\n');

describe('reading lines', () => {
  it.each([
    ['', null],
    ['   # a comment', null],
    // Values as ssh splits them: a comment ends the line, quotes of both kinds, escapes.
    ['Host web # a comment', { rawKey: 'Host', args: ['web'], indent: '', separator: ' ' }],
    ["User 'bob'\r", { rawKey: 'User', args: ['bob'], indent: '', separator: ' ' }],
    ['User b\\ ob#x # c', { rawKey: 'User', args: ['b ob#x'], indent: '', separator: ' ' }],
    [`HostName "h\\"x"'y'`, { rawKey: 'HostName', args: ['h"xy'], indent: '', separator: ' ' }],
    ['IdentityFile a\\\\b #k', { rawKey: 'IdentityFile', args: ['a\\b'], indent: '', separator: ' ' }],
    ['User #later', { rawKey: 'User', args: [], indent: '', separator: ' ' }],
    ['User "open', { rawKey: 'User', args: ['"open'], indent: '', separator: ' ' }],
    // ssh takes these from the text as written: the command for the shell, the jump to a blank.
    [
      "ProxyCommand = sh -c 'nc %h %p' # c",
      { rawKey: 'ProxyCommand', args: ['sh', '-c', "'nc", '%h', "%p'", '#', 'c'], indent: '', separator: ' = ' },
    ],
    ["ProxyJump 'j@b' # c", { rawKey: 'ProxyJump', args: ["'j@b'"], indent: '', separator: ' ' }],
    ['ProxyJump j@b#c', { rawKey: 'ProxyJump', args: ['j@b'], indent: '', separator: ' ' }],
    ['  HostName = example.org', { rawKey: 'HostName', args: ['example.org'], indent: '  ', separator: ' = ' }],
    ['\tPort=22', { rawKey: 'Port', args: ['22'], indent: '\t', separator: '=' }],
    ['User  ==x', { rawKey: 'User', args: ['=x'], indent: '', separator: '  =' }],
    [
      'IdentityFile "C:/My Keys/id" ""',
      { rawKey: 'IdentityFile', args: ['C:/My Keys/id', ''], indent: '', separator: ' ' },
    ],
    ['Compression', { rawKey: 'Compression', args: [], indent: '', separator: '' }],
    ['SetEnv A="x y"z', { rawKey: 'SetEnv', args: ['A=x yz'], indent: '', separator: ' ' }],
  ])('%j', (line, expected) => {
    expect(tokenizeConfigLine(line)).toEqual(expected);
  });

  it('attaches the comments above a header but never the previous block’s lines', () => {
    const parsed = parseSshConfig(
      lines(
        '# global note',
        'User me',
        '# about web',
        '# more',
        'Host web',
        '  Port 22',
        '# about db',
        'Host db',
        'Match all',
        '',
      ),
    );
    expect(parsed.blocks.map((b) => [b.kind, b.start, b.header, b.end])).toEqual([
      ['global', 0, -1, 1],
      ['host', 2, 4, 5],
      ['host', 6, 7, 7],
      ['match', 8, 8, 8],
    ]);
    // A header directly after a header: the comment walk stops at the previous block's end.
    const tight = parseSshConfig(lines('Host a', '# x', 'Host b'));
    expect(tight.blocks[2].start).toBe(1);
    expect(parseSshConfig(lines('# top', 'Host a')).blocks[1].start).toBe(0);
  });
});

describe('effective values', () => {
  const text = lines(
    'User globaluser',
    'Host web* !web9',
    '  Port 2200',
    'Host !web1 web*',
    '  ForwardAgent yes',
    'Match host web1',
    '  ProxyJump bastion',
    'Host web1 web9',
    '  User me',
    '  IdentityFile ~/.ssh/a',
    'Host *',
    '  IdentityFile ~/.ssh/b',
    '  ConnectTimeout 5',
    '  ProxyJump',
    '',
  );
  const parsed = parseSshConfig(text);
  it.each([
    [4, 'user', { kind: 'overridden', from: 0, line: 0, value: 'globaluser' }],
    [4, 'port', { kind: 'inherited', from: 1, line: 2, value: '2200' }],
    [4, 'forwardagent', { kind: 'none' }],
    [4, 'proxyjump', { kind: 'none' }],
    [4, 'connecttimeout', { kind: 'inherited', from: 5, line: 12, value: '5' }],
    [4, 'identityfile', { kind: 'own' }],
    [5, 'identityfile', { kind: 'own' }],
    [5, 'user', { kind: 'none' }],
    [0, 'user', { kind: 'own' }],
    [1, 'user', { kind: 'none' }],
  ])('block %i key %s', (block, key, expected) => {
    expect(effectiveValue(parsed, block, key)).toEqual(expected);
  });

  it('lists identity files of the other applying blocks', () => {
    expect(otherValues(parsed, 4, 'identityfile')).toEqual([{ from: 5, line: 11, value: '~/.ssh/b' }]);
    expect(otherValues(parsed, 5, 'identityfile')).toEqual([]);
  });
});

// Each edit: fixture, operation, expected text.
const EDITS: [string, string, (t: string) => string, string][] = [
  [
    'a file without a final line feed stays so',
    lines('Host a', '  User x'),
    (t) => setDirectiveValue(t, 1, 'user', 'y'),
    lines('Host a', '  User y'),
  ],
  [
    'an edit keeps indent and separator; an added line takes the first directive’s indent',
    lines('Host a', '  HostName=old', '\tUser u', ''),
    (t) => setDirectiveValue(setDirectiveValue(t, 1, 'hostname', 'new.example'), 1, 'port', '2222'),
    // Port goes where the form shows it: after HostName, before User.
    lines('Host a', '  HostName=new.example', '  Port 2222', '\tUser u', ''),
  ],
  [
    'a quoted value is written back in quotes',
    lines('Host a', '    IdentityFile "~/my keys/id"', ''),
    (t) => setDirectiveValues(t, 1, 'IdentityFile', [['~/my keys/id'], ['~/.ssh/b']]),
    lines('Host a', '    IdentityFile "~/my keys/id"', '    IdentityFile ~/.ssh/b', ''),
  ],
  [
    'two Port lines become one at the place of the first',
    lines('Host a', '  Port 1', '  User u', '  port 2', ''),
    (t) => setDirectiveValue(t, 1, 'port', '2222'),
    lines('Host a', '  Port 2222', '  User u', ''),
  ],
  [
    'values are trimmed; blanks inside are quoted; empty removes',
    lines('Host a', '  User u', '  Port 2', ''),
    (t) => setDirectiveValue(setDirectiveValue(t, 1, 'user', '  john doe  '), 1, 'port', '  '),
    lines('Host a', '  User "john doe"', ''),
  ],
  [
    'a new key in a block without directives takes the file’s usual indent',
    lines('Host a', 'Host b', '\tUser u', 'Host c', ''),
    (t) => setDirectiveValue(t, 1, 'user', 'x'),
    lines('Host a', '\tUser x', 'Host b', '\tUser u', 'Host c', ''),
  ],
  [
    'the global block gets new keys unindented before its first directive',
    lines('# top', 'Compression yes', 'Host a', ''),
    (t) => setDirectiveValue(t, 0, 'user', 'x'),
    lines('# top', 'User x', 'Compression yes', 'Host a', ''),
  ],
  [
    'unknown keys go after every directive; the key as typed',
    lines('Host a', '  User u', '  LogLevel INFO', '  # trailing note', ''),
    (t) => appendDirective(t, 1, 'Compression', 'yes'),
    lines('Host a', '  User u', '  LogLevel INFO', '  Compression yes', '  # trailing note', ''),
  ],
  [
    'rewriting a line keeps a “#” argument and the keyword as written',
    lines('host a', '  localforward 1 h:2 # note', ''),
    (t) => rewriteDirectiveLine(t, 1, '3 h:4 # other'),
    lines('host a', '  localforward 3 h:4 # other', ''),
  ],
  ['deleting a line', lines('Host a', '  User u', ''), (t) => deleteConfigLine(t, 1), lines('Host a', '')],
  [
    'patterns rewritten in the header only',
    lines('Host  a b', '  User u', ''),
    (t) => setBlockPatterns(t, 1, ['c', 'd e']),
    lines('Host  c "d e"', '  User u', ''),
  ],
  [
    'a new host goes above a trailing Host *, a blank line each side, comments kept with it',
    lines('Host a', '  User u', '# defaults', 'Host *', '  User x'),
    (t) => addHostBlock(t, ['new']).text,
    lines('Host a', '  User u', '', 'Host new', '', '# defaults', 'Host *', '  User x'),
  ],
  [
    'a new host at the end drops trailing blanks and ends with a line feed',
    lines('Host a', '  User u', '', '', ''),
    (t) => addHostBlock(t, ['new']).text,
    lines('Host a', '  User u', '', 'Host new', ''),
  ],
  ['a new host in an empty file', '', (t) => addHostBlock(t, ['new']).text, lines('Host new', '')],
  [
    'deleting takes attached and trailing indented comments and tidies the seam',
    lines('Host a', '  User u', '', '# about b', 'Host b', '  User v', '  # b note', '', 'Host c', ''),
    (t) => deleteConfigBlock(t, 2),
    lines('Host a', '  User u', '', 'Host c', ''),
  ],
  [
    'deleting the first block removes leading blanks',
    lines('Host a', '  User u', '', 'Host c', ''),
    (t) => deleteConfigBlock(t, 1),
    lines('Host c', ''),
  ],
  [
    'deleting the last block leaves at most one blank at the end',
    lines('Host a', '', 'Host c', '', '', ''),
    (t) => deleteConfigBlock(t, 2),
    lines('Host a', ''),
  ],
  [
    'the global block is never deleted',
    lines('User u', 'Host a', ''),
    (t) => deleteConfigBlock(t, 0),
    lines('User u', 'Host a', ''),
  ],
  [
    'duplicating copies header to extended end below, without the comments above',
    lines('# about a', 'Host a', '  User u', '  # note', 'Host b', ''),
    (t) => duplicateConfigBlock(t, 1, ['a-copy']).text,
    lines('# about a', 'Host a', '  User u', '  # note', '', 'Host a-copy', '  User u', '  # note', '', 'Host b', ''),
  ],
  [
    'a CRLF file stays CRLF, new lines included',
    'Host a\r\n  User u\r\n',
    (t) => setDirectiveValue(setDirectiveValue(t, 1, 'user', 'v'), 1, 'port', '2'),
    'Host a\r\n  Port 2\r\n  User v\r\n',
  ],
  [
    'a CRLF file gets a CRLF host block',
    'Host a\r\n  User u\r\n',
    (t) => addHostBlock(t, ['b']).text,
    'Host a\r\n  User u\r\n\r\nHost b\r\n',
  ],
];

describe('edits', () => {
  it.each(EDITS)('%s', (_name, before, edit, after) => {
    expect(edit(before)).toBe(after);
  });

  it('answers the new block’s index', () => {
    expect(addHostBlock(lines('Host a', 'Host *', ''), ['n']).index).toBe(2);
    expect(addHostBlock(lines('Host a', ''), ['n']).index).toBe(2);
    expect(duplicateConfigBlock(lines('Host a', 'Host b'), 1, ['x']).index).toBe(2);
  });

  it('names copies after the first concrete name', () => {
    let text = lines('Host web', '  User u', '');
    text = duplicateConfigBlock(text, 1, [copyAlias(parseSshConfig(text), 1)]).text;
    expect(copyAlias(parseSshConfig(text), 1)).toBe('web-copy-2');
    expect(copyAlias(parseSshConfig('Host *.x\n'), 1)).toBe('host-copy');
  });

  it('shows a block with its comments', () => {
    const parsed = parseSshConfig(lines('# g', 'User u', '# about a', 'Host a', '  Port 1', '  # tail', '# next'));
    expect(blockText(parsed, 0)).toBe('User u');
    expect(blockText(parsed, 1)).toBe(lines('# about a', 'Host a', '  Port 1', '  # tail'));
    expect(blockText(parseSshConfig('# only\n'), 0)).toBe('');
  });
});

// After any single edit, the lines outside those the edit concerns are byte-identical, in order.
describe('untouched lines stay as they were', () => {
  const FIXTURES = [
    lines('Host a', '  HostName=x', '  User u'),
    lines(
      '# hello',
      'User g',
      '',
      '# about web',
      'Host web web1',
      '\tIdentityFile "~/k 1"',
      '\t# tail',
      '',
      'Host *',
      '  Port 22',
    ),
    lines('Match host x', '  User m', 'host b', 'ProxyJump j # j', '', '', ''),
    'Host a\r\n    User u\r\n\r\nHost *\r\n    User v\r\n',
  ];
  type Edit = { name: string; run: (t: string) => string };
  const editsFor = (text: string): Edit[] => {
    const parsed = parseSshConfig(text);
    return parsed.blocks.flatMap((_, b) => [
      ...['user', 'port', 'identityfile', 'LogLevel'].flatMap((key) => [
        { name: `set ${key}@${b}`, run: (t: string) => setDirectiveValue(t, b, key, 'v w') },
        { name: `clear ${key}@${b}`, run: (t: string) => setDirectiveValue(t, b, key, '') },
        { name: `two ${key}@${b}`, run: (t: string) => setDirectiveValues(t, b, key, [['1'], ['2']]) },
      ]),
      { name: `append@${b}`, run: (t: string) => appendDirective(t, b, 'Compression', 'yes') },
      { name: `patterns@${b}`, run: (t: string) => setBlockPatterns(t, b, ['p']) },
      { name: `delete@${b}`, run: (t: string) => deleteConfigBlock(t, b) },
      { name: `duplicate@${b}`, run: (t: string) => duplicateConfigBlock(t, b, ['c']).text },
      { name: `add@${b}`, run: (t: string) => addHostBlock(t, ['n']).text },
    ]);
  };

  // The longest common subsequence of lines: every original line not in it counts as edited. The
  // check is that the edit touched only a window of lines around one place (the block it edits and
  // the tidied seam/trailing blanks): everything before the first differing line and after the
  // last is kept unchanged.
  const changedWindow = (before: string[], after: string[]) => {
    let head = 0;
    while (head < before.length && head < after.length && before[head] === after[head]) head++;
    let tail = 0;
    while (
      tail < before.length - head &&
      tail < after.length - head &&
      before[before.length - 1 - tail] === after[after.length - 1 - tail]
    )
      tail++;
    return { head, tail, removed: before.slice(head, before.length - tail) };
  };

  const cases = FIXTURES.flatMap((text) => editsFor(text).map((edit) => [edit.name, text, edit] as const));
  it.each(cases)('%s on %j', (_name, text, edit) => {
    const before = text.split('\n');
    const after = edit.run(text).split('\n');
    const parsed = parseSshConfig(text.replace(/\r\n/g, '\n'));
    const { removed } = changedWindow(before, after);
    // What the edit may replace: directive and header lines of the edited block, the lines of a
    // deleted block, and blank lines.
    const allowed = new Set<string>();
    parsed.blocks.forEach((block, b) => {
      if (!edit.name.endsWith(`@${b}`)) return;
      const from = edit.name.startsWith('delete') ? block.start : Math.max(block.header, 0);
      const end = edit.name.startsWith('delete') ? Math.max(block.end, block.start) + 2 : block.end;
      for (let i = from; i <= end && i < before.length; i++) allowed.add(before[i]);
    });
    for (const line of removed) {
      if (line.trim() === '') continue;
      expect(allowed.has(line), `${JSON.stringify(line)} changed`).toBe(true);
    }
  });
});

describe('checks of the form', () => {
  it.each([
    ['port', ' 22 ', null],
    ['port', '0', 'port'],
    ['Port', '65536', 'port'],
    ['port', '2x', 'port'],
    ['hostname', 'a b', 'spaces'],
    ['proxyjump', 'a\tb', 'spaces'],
    ['user', 'a b', null],
    ['user', 'a"b', 'quotes'],
    ['hostname', "''", 'quotes'],
    ['user', "o'brien", 'quotes'],
    ['connecttimeout', '-1', 'integer'],
    ['serveralivecountmax', '0', null],
    ['identityfile', '', null],
  ])('value %s=%j', (key, value, problem) => {
    expect(checkConfigValue(key, value)).toBe(problem);
  });

  it.each([
    ['', 'patternsEmpty'],
    ['   ', 'patternsEmpty'],
    ['a "b"', 'patternsQuotes'],
    ['a#b', 'patternsQuotes'],
    ["web ''", 'patternsQuotes'],
    ['!a !b', 'onlyNegations'],
    ['!a b*', null],
  ])('patterns %j', (text, problem) => {
    expect(checkPatterns(text)).toBe(problem);
  });

  it.each([
    [' ', 'keyEmpty'],
    ['Local-Forward', 'keyLatin'],
    ['1Port', 'keyLatin'],
    ['Ключ', 'keyLatin'],
    ['MATCH', 'keyHostMatch'],
    [' host ', 'keyHostMatch'],
    ['Compression', null],
  ])('key %j', (key, problem) => {
    expect(checkDirectiveKey(key)).toBe(problem);
  });
});
