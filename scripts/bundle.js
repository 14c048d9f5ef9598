// Bundles the page's ES modules into one plain script (not a module, as
// index.html loads it) and puts it beside index.html and styles.css.
// Usage: node scripts/bundle.js [--out DIR] [--bootstrap JSON]
import { build } from 'esbuild';
import { copyFile, mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values } = parseArgs({
  options: {
    out: { type: 'string', default: join(root, 'build', 'web') },
    bootstrap: { type: 'string', default: '' },
  },
});

// The built-in relay node list is a build option: a JSON array of base URLs,
// or nothing, in which case the page uses its own local default.
function bootstrapDefine(text) {
  if (!text) return 'null';
  const list = JSON.parse(text);
  if (!Array.isArray(list) || !list.every((u) => typeof u === 'string' && /^https?:\/\//.test(u))) {
    throw new Error('--bootstrap must be a JSON array of http(s) URLs');
  }
  return JSON.stringify(list);
}

const out = resolve(values.out);
await mkdir(out, { recursive: true });
await build({
  entryPoints: [join(root, 'ui', 'main.js')],
  bundle: true,
  format: 'iife',
  target: 'es2022',
  charset: 'utf8',
  legalComments: 'none',
  minify: true,
  define: { LUMRIK_BOOTSTRAP: bootstrapDefine(values.bootstrap) },
  outfile: join(out, 'app.js'),
  logLevel: 'warning',
});
await copyFile(join(root, 'shell', 'index.html'), join(out, 'index.html'));
await copyFile(join(root, 'ui', 'styles.css'), join(out, 'styles.css'));
