// Writes src/lib/commandMap.ts and src/lib/errorKinds.ts from contract/commands.json (the core's
// own description of its commands and error kinds and causes): the argument record, answer and
// channel messages of every command, and the error kinds and causes, as TypeScript. The kinds and
// causes have a file of their own because the records of types.ts name them and the command map
// names those records.
// `--check` only says whether the files are up to date.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const contractPath = join(root, 'contract/commands.json');
const outputs = { commandMap: join(root, 'src/lib/commandMap.ts'), errorKinds: join(root, 'src/lib/errorKinds.ts') };
const header = [
  '// Generated from contract/commands.json by scripts/contract-types.mjs (scripts/update-contract at',
  '// the top of the repository runs both); do not edit.',
];

const scalars = { text: 'string', u32: 'number', u64: 'number', flag: 'boolean', null: 'null' };

export function generate(contract) {
  const records = new Set();
  const typeOf = (name) => {
    const list = name.endsWith('[]');
    const base = list ? name.slice(0, -2) : name;
    if (!(base in scalars)) records.add(base);
    const type = scalars[base] ?? base;
    return list ? `${type}[]` : type;
  };
  const argType = (arg) => {
    if (arg.type === 'list') return `${arg.item === 'record' ? typeOf(arg.record) : scalars[arg.item]}[]`;
    if (arg.type === 'record') return typeOf(arg.record);
    return scalars[arg.type];
  };
  const entries = contract.commands.map((command) => {
    const channel = command.args.find((arg) => arg.type === 'channel');
    const fields = command.args
      .filter((arg) => arg.type !== 'channel')
      .map((arg) => (arg.optional ? `${arg.key}?: ${argType(arg)} | null` : `${arg.key}: ${argType(arg)}`));
    const parts = [fields.length ? `args: { ${fields.join('; ')} }` : 'args: Record<string, never>', `answer: ${typeOf(command.answer)}`];
    if (channel) parts.push(`channel: '${channel.key}'`, `event: ${typeOf(command.event ?? 'null')}`);
    return `  ${command.name}: { ${parts.join('; ')} };`;
  });
  const imports = [...records].sort();
  const kinds = contract.errorKinds.map((kind) => `'${kind}'`);
  const causes = contract.errorCauses.map((cause) => `'${cause}'`);
  return {
    commandMap: [
      ...header,
      `import type {\n${wrap(imports, '  ', ',')}\n} from './types';`,
      '',
      '// Each command: the argument record the page sends (the channel goes under `channel`), its',
      '// answer, and the messages on its channel.',
      'export interface CommandMap {',
      ...entries,
      '}',
      '',
    ].join('\n'),
    errorKinds: [
      ...header,
      '',
      '// Every kind code an error record of the core can carry.',
      `export const errorKinds = [\n${wrap(kinds, '  ', ',')}\n] as const;`,
      'export type ErrorKind = (typeof errorKinds)[number];',
      '',
      "// Every cause code an error record can carry: why it failed, where the kind alone does not say.",
      `export const errorCauses = [\n${wrap(causes, '  ', ',')}\n] as const;`,
      'export type ErrorCause = (typeof errorCauses)[number];',
      '',
    ].join('\n'),
  };
}

// Items separated by `separator`, in lines of at most 100 characters.
function wrap(items, indent, separator) {
  const lines = [];
  let line = indent;
  for (const item of items) {
    const piece = `${item}${separator}`;
    if (line.length > indent.length && line.length + 1 + piece.length > 100) {
      lines.push(line);
      line = indent;
    }
    line += line.length > indent.length ? ` ${piece}` : piece;
  }
  if (line.length > indent.length) lines.push(line);
  return lines.join('\n');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const texts = generate(JSON.parse(readFileSync(contractPath, 'utf8')));
  for (const [name, path] of Object.entries(outputs)) {
    if (!process.argv.includes('--check')) writeFileSync(path, texts[name]);
    else if (readFileSync(path, 'utf8') !== texts[name]) {
      console.error(`src/lib/${name}.ts is out of date: run scripts/update-contract`);
      process.exit(1);
    }
  }
}
