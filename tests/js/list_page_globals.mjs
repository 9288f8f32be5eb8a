// Lists the names that the page scripts of a revision declare at the top
// level of their script (one a line, in file and source order): what a site
// script could collide with when the scripts shared the page's global scope.
// The scripts put their top-level declarations at the start of a line.
//   node tests/js/list_page_globals.mjs <revision> > tests/data/page_globals.txt
import { execFileSync } from 'node:child_process';

const revision = process.argv[2];
if (!revision) {
  console.error('usage: list_page_globals.mjs <revision>');
  process.exit(2);
}
const git = (...args) => execFileSync('git', args, { encoding: 'utf8', maxBuffer: 1 << 26 });
const files = git('ls-tree', '-r', '--name-only', revision, 'scripts/')
  .split('\n').filter((file) => file.endsWith('.js')).sort();
const names = [];
for (const file of files) {
  const source = git('show', `${revision}:${file}`);
  for (const match of source.matchAll(/^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm)) {
    if (!names.includes(match[1])) names.push(match[1]);
  }
}
process.stdout.write(names.map((name) => `${name}\n`).join(''));
