// The page of `quorvantis serve` in Debian's chromium, headless, through playwright-core.
// Usage: node --test page_test.mjs, with QV (the tool), CHROMIUM (the browser) and, when
// set, QV_SCREENSHOT (a PNG file for the page with the worked example) in the environment.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const QV = process.env.QV;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SQUARE = '1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,' +
  '4,3401000.00,38500000.00,0,0,0,1,';
// Northing X of point 1 beyond the pole: field 4.
const BEYOND_POLE = SQUARE.replace('1,3400000.00,38500000.00', '1,99400000.00,38500000.00');
// The square moved 500 m east: it overlaps the worked example by half.
const EAST = '1,4,1,3400000.00,38500500.00,2,3400000.00,38501500.00,3,3401000.00,38501500.00,' +
  '4,3401000.00,38500500.00,0,0,0,1,';

const work = mkdtempSync(join(tmpdir(), 'qv-browser-'));
const registry = join(work, 'registry.txt');
let server;
let base;
let context;
let page;

function startServer(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(QV, ['serve', '--port', '0', '--jobs', '2', ...args],
      { env: { ...process.env, QUORVANTIS_WORKSPACE: join(work, 'ws') }, stdio: ['ignore', 'pipe', 'ignore'] });
    child.stdout.once('data', (data) => {
      const match = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(String(data));
      if (match) resolve({ child, base: `http://127.0.0.1:${match[1]}` });
      else reject(new Error(`the server did not start: ${data}`));
    });
    child.once('exit', (code) => reject(new Error(`the server exited ${code}`)));
  });
}

async function compute(text) {
  await page.fill('#input', text);
  await page.click('#compute');
}

before(async () => {
  execFileSync(QV, ['init', join(work, 'ws')]);
  writeFileSync(registry, EAST + '\n');
  ({ child: server, base } = await startServer('--registry', registry));
  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,  // as root chromium runs only without it
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 900 },
  });
  page = context.pages()[0] || await context.newPage();
  // Nothing but this server: a request elsewhere fails the test that made it.
  await page.route((url) => !url.href.startsWith(base) && !url.protocol.startsWith('blob'),
    (route) => { throw new Error(`request outside the server: ${route.request().url()}`); });
  page.setDefaultTimeout(20000);
  await page.goto(base + '/');
  await page.waitForSelector('body[data-ready="1"]');
});

after(async () => {
  await context?.close();
  server?.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

test('the worked example shows 1 and its sheet', async () => {
  await compute(SQUARE);
  const area = page.locator('.region[data-line="1"] .area-registry');
  await assert.doesNotReject(area.filter({ hasText: /^1$/ }).waitFor());
  await page.waitForFunction(() => {
    const img = document.querySelector('.region .sheet img');
    return img && img.complete && img.naturalWidth > 0;
  });
  assert.equal(await page.locator('.region .crs').textContent(),
    'EPSG:4526 CGCS2000 / 3-degree Gauss-Kruger zone 38');
  assert.equal(await page.locator('.region .map-svg path.net').count(), 1);
  assert.match(await page.locator('.region .dl-geojson').getAttribute('href'), /^blob:/);
  if (process.env.QV_SCREENSHOT) await page.screenshot({ path: process.env.QV_SCREENSHOT, fullPage: true });
});

test('a malformed string shows the error naming its field', async () => {
  await compute(`${SQUARE}\n${BEYOND_POLE}`);
  const error = page.locator('.region[data-line="2"] .error');
  await error.filter({ hasText: 'field 4' }).waitFor();
  assert.match(await error.textContent(), /block 1, point 1 \(field 4\): northing X/);
  const cells = await page.locator('.region[data-line="2"] table.warnings tbody tr td').allTextContents();
  assert.deepEqual(cells.slice(0, 3), ['1', '1', '4']);
  assert.equal(await page.locator('.region[data-line="1"] .area-registry').textContent(), '1');
  assert.match(await page.locator('#status').textContent(), /2.*1/);  // two regions, one failed
});

test('the language switch turns every label', async () => {
  await compute(SQUARE);
  await page.locator('.region .area-registry').filter({ hasText: /^1$/ }).waitFor();
  await page.click('#lang');
  assert.equal(await page.locator('h1').textContent(), 'Mining-right regions and their areas');
  assert.equal(await page.locator('#compute').textContent(), 'Compute');
  assert.equal(await page.locator('.region dt').first().textContent(), 'Registry area (km²)');
  await page.click('#lang');
  assert.equal(await page.locator('#compute').textContent(), '计算');
});

test('a dropped GeoPackage gives its strings', async () => {
  const gpkg = join(work, 'region.gpkg');
  const geojson = join(work, 'region.geojson');
  writeFileSync(geojson, JSON.stringify({
    type: 'FeatureCollection',
    features: [{ type: 'Feature', properties: {}, geometry: { type: 'Polygon',
      coordinates: [[[114, 30.72], [114.01, 30.72], [114.01, 30.73], [114, 30.73], [114, 30.72]]] } }],
  }));
  execFileSync('ogr2ogr', ['-f', 'GPKG', gpkg, geojson]);
  // The strings are those `quorvantis encode` writes for the same file.
  const strings = execFileSync(QV, ['encode', gpkg], { encoding: 'utf8' });
  await page.setInputFiles('#file', gpkg);
  // The strings replace the input, and the cards of the input before go, at once.
  await page.waitForFunction((text) => document.getElementById('input').value === text,
    strings.trimEnd());
  await page.locator('.region[data-line="1"] .area-registry').filter({ hasText: /^\d/ }).waitFor();
  const area = spawnSync(QV, ['area', strings.trimEnd()], { encoding: 'utf8' }).stdout.trim();
  assert.equal(await page.locator('.region[data-line="1"] .area-registry').textContent(), area);
});

test('an overlap with the registry is listed and drawn', async () => {
  // The areas listed are those `quorvantis overlaps` finds for the same regions.
  const posted = join(work, 'posted.txt');
  writeFileSync(posted, `${SQUARE}\n${SQUARE}\n`);
  const found = (...args) => {
    const run = spawnSync(QV, ['overlaps', ...args, '--json'], { encoding: 'utf8' });
    assert.equal(run.status, 1, run.stderr);  // overlaps found
    return run.stdout.trim().split('\n').map((l) => JSON.parse(l).area_m2.toFixed(2));
  };
  const [registryShared] = found(registry, '--against', posted);
  const [linesShared] = found(posted);
  // Twice the worked example: each overlaps the registry, and the two overlap each other.
  await compute(`${SQUARE}\n${SQUARE}`);
  await page.waitForFunction(() => document.querySelectorAll('#overlap-list li.overlap-item').length === 3);
  assert.deepEqual(await page.locator('#overlap-list li.overlap-item').allTextContents(), [
    `第 1 行与登记库 第 1 行 重叠 ${registryShared} m²`,
    `第 1 行与第 2 行重叠 ${linesShared} m²`,
    `第 2 行与登记库 第 1 行 重叠 ${registryShared} m²`,
  ]);
  // Each card draws its overlaps on the region: the registry's, and the other line's.
  for (const line of ['1', '2']) {
    assert.equal(await page.locator(`.region[data-line="${line}"] .map-svg path.overlap`).count(), 2);
  }
});

test('a dropped table shows each record by its identifier, as `area --csv` reads it', async () => {
  // Two kilometres by one, and the worked example: ids in the first column (one quoted, with
  // a comma), strings in the last.
  const WIDE = SQUARE.replace(/38501000\.00/g, '38502000.00');
  const table = `licence,coor_str\nA-1,"${WIDE}"\n"B,2","${SQUARE}"\n`;
  const file = join(work, 'regions.csv');
  writeFileSync(file, table);
  const run = spawnSync(QV, ['area', '--json', '--csv', '--id-column', 'licence', '--file', file], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const records = run.stdout.trim().split('\n').map((l) => JSON.parse(l));
  const dataTransfer = await page.evaluateHandle((text) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([text], 'regions.csv', { type: 'text/csv' }));
    return transfer;
  }, table);
  await page.dispatchEvent('#drop', 'drop', { dataTransfer });
  await page.waitForFunction((n) => document.querySelectorAll('.region .area-registry:not(:empty)').length === n,
    records.length);
  const shown = await page.locator('.region').evaluateAll((cards) => cards.map((card) => ({
    line: Number(card.dataset.line), id: card.querySelector('.record-id').textContent,
    area_km2: Number(card.querySelector('.area-registry').textContent),
  })));
  assert.deepEqual(shown, records);
  assert.equal(await page.locator('#input').inputValue(), `${WIDE}\n${SQUARE}`);
  await page.waitForFunction(() => [...document.querySelectorAll('.region .sheet img')]
    .every((img) => img.complete && img.naturalWidth > 0));
  // The overlaps name the records by their identifiers, in either language.
  const items = page.locator('#overlap-list li.overlap-item');
  const area = /重叠 [\d.]+ m²$/;
  assert.deepEqual((await items.allTextContents()).map((text) => text.replace(area, '')),
    ['A-1（第 2 行）与登记库 第 1 行 ', 'A-1（第 2 行）与B,2（第 3 行）', 'B,2（第 3 行）与登记库 第 1 行 ']);
  await page.click('#lang');
  assert.match(await items.nth(1).textContent(), /^A-1 \(line 2\) overlaps B,2 \(line 3\) by [\d.]+ m²$/);
  assert.equal(await page.locator('.region .record-id-part').first().textContent(), ' · Identifier A-1');
  await page.click('#lang');
});
