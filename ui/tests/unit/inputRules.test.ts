// The page's checks of what it sends are held to the table the core's own suite runs through the
// core's rules, and to the limits the core's suite checks the core against: whatever the core
// refuses, the page refuses first, and nothing else.
import { describe, expect, it } from 'vitest';

import { checkTarget } from '../../src/diag/store';
import { nameProblem, type NameOs } from '../../src/files/model';
import { tagsProblem } from '../../src/hosts/helpers';
import { INPUT_LIMITS } from '../../src/lib/textRules';
import { groupNameProblem } from '../../src/pages/HostDialogs';
import { keyFileNameProblem } from '../../src/pages/keys';
import { snippetNameProblem } from '../../src/pages/snippets';
import table from '../input-rules/cases.json';

interface Row<Input> {
  name: string;
  input: Input;
  accepted?: unknown;
  refused?: { core: string; page: string };
}

// Each rule's page check, answering the table's word for the problem (null when it accepts).
const rules: Record<string, (input: never) => string | null> = {
  hostTags: (tags: string[]) => tagsProblem(tags),
  groupName: (name: string) => groupNameProblem(name, [], null),
  snippetName: (name: string) => snippetNameProblem(name),
  diagnosticsTarget: (text: string) => checkTarget(text),
  sshKeyName: (name: string) => keyFileNameProblem(name, []),
  fileName: ({ name, os }: { name: string; os: NameOs }) => nameProblem(name, os),
};

describe('input rules shared with the core', () => {
  it('has a table for every rule the page checks', () => {
    expect(
      Object.keys(table)
        .filter((key) => key !== 'about')
        .sort(),
    ).toEqual(Object.keys(rules).sort());
  });

  for (const [rule, check] of Object.entries(rules)) {
    const rows = (table as unknown as Record<string, Row<never>[]>)[rule];
    it.each(rows.map((row) => [row.name, row] as const))(`${rule}: %s`, (_name, row) => {
      expect(check(row.input)).toBe(row.refused?.page ?? null);
    });
  }

  it('refuses exactly past the limits the core is held to', () => {
    const repeated = (count: number, unit: string) => unit.repeat(count);
    const tags = (count: number) => Array.from({ length: count }, (_, index) => `t${index}`);
    const edges: [string, number, (count: number) => string | null][] = [
      ['tags per host', INPUT_LIMITS.hostTags.maxCount, (n) => tagsProblem(tags(n))],
      ['characters of a tag', INPUT_LIMITS.hostTags.maxChars, (n) => tagsProblem([repeated(n, 'é')])],
      [
        'characters of a group name',
        INPUT_LIMITS.groupName.maxChars,
        (n) => groupNameProblem(repeated(n, '😀'), [], null),
      ],
      ['characters of a snippet name', INPUT_LIMITS.snippetName.maxChars, (n) => snippetNameProblem(repeated(n, '😀'))],
      ['bytes of a diagnostics target', INPUT_LIMITS.diagnosticsTarget.maxBytes, (n) => checkTarget(repeated(n, 'a'))],
      ['bytes of a key file name', INPUT_LIMITS.sshKeyName.maxBytes, (n) => keyFileNameProblem(repeated(n, 'k'), [])],
      ['bytes of a file name', INPUT_LIMITS.fileName.maxBytes, (n) => nameProblem(repeated(n, 'a'), 'linux')],
    ];
    for (const [what, limit, check] of edges) {
      expect(check(limit), what).toBeNull();
      expect(check(limit + 1), what).not.toBeNull();
    }
  });
});
