// What the benchmark's node scripts share: their figures' median, and their section of
// bench/results.md, which bench/bench.py writes first.

import fs from 'node:fs';

// The median of `xs` (the mean of the two middle ones for an even count).
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// Puts `section` (a text that begins with its "## " heading) in place of the file's section of
// the same heading, or at its end.
export function writeSection(file, section) {
  const heading = section.split('\n', 1)[0];
  const old = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  const at = old.indexOf(`${heading}\n`);
  if (at < 0) {
    fs.writeFileSync(file, `${old.replace(/\n*$/, '')}\n\n${section}`);
    return;
  }
  const next = old.indexOf('\n## ', at + heading.length);
  fs.writeFileSync(file, old.slice(0, at) + section + (next < 0 ? '' : old.slice(next + 1)));
}
