// The run that a page of quelbor-sim --view embeds is strict JSON in valid
// UTF-8 whatever bytes the run's names hold: here a design and a motion whose
// names hold a 0xFF byte, which is no UTF-8.
//
//   node web/test/page-json.test.mjs --sim PATH --samples DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({ options: { sim: { type: 'string' }, samples: { type: 'string' } } });
assert.ok(args.sim && args.samples, 'give --sim and --samples');

const work = mkdtempSync(join(tmpdir(), 'quelbor-page-json-'));
after(() => rmSync(work, { recursive: true, force: true }));

// Text with a 0xFF byte in the middle, as bytes.
const withFF = (before, afterFF) => Buffer.concat([Buffer.from(before), Buffer.from([0xff]), Buffer.from(afterFF)]);

test('a page is valid UTF-8 and its run parses, with a 0xFF byte in a design and a motion name', () => {
  copyFileSync(join(resolve(args.samples), 'plq500', 'wave.mtn'), withFF(`${work}/w`, '.mtn'));
  writeFileSync(join(work, 'names.scn'), Buffer.concat([
    withFF('design PLQ', '\nboot\n'), withFF('play w', '.mtn 1\n'), Buffer.from('run\n'),
  ]));
  execFileSync(resolve(args.sim), ['names.scn', '--motion-dir', '.', '--view', 'v.html', '--quiet'], { cwd: work });

  const bytes = readFileSync(join(work, 'v.html'));
  assert.equal(bytes.indexOf(0xff), -1, 'the raw byte reached the page');
  // A browser would show a replacement character where the page is no UTF-8.
  const page = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  const open = '<script type="application/json" id="quelbor-run">';
  const from = page.indexOf(open);
  assert.notEqual(from, -1, 'no run in the page');
  const run = JSON.parse(page.slice(from + open.length, page.indexOf('</script>', from)));

  // The byte comes back as the character U+00FF, as the trace writes it.
  assert.match(run.subtitle, /^design PLQ\u00ff, /);
  const events = run.events.map(([, text]) => text);
  assert.ok(events.includes('service loaded on robot design PLQ\u00ff (the first design)'), events.join('\n'));
  // A motion name from the scenario is shown with the byte escaped, as the account prints it.
  assert.ok(events.includes('motion w\\xff.mtn started'), events.join('\n'));
  assert.equal(run.joints.length, run.chains.length);
});
