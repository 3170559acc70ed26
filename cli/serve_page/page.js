// The page of `quorvantis serve`: strings (or a table of them with identifiers) in, each
// region's areas, warnings, sheet and overlaps out. Everything it shows comes from this
// server's API.
'use strict';

const TEXT = {
  zh: {
    title: '矿业权范围与面积', paste: '粘贴一个或多个坐标串，每行一个',
    drop: '或将文件拖到此处：GeoPackage、压缩的 Shapefile、GeoJSON、DXF，每行一个坐标串的文本文件，或 CSV/TSV 表格（首列为标识，末列为坐标串）',
    compute: '计算', clear: '清空', overlaps: '重叠', line: '第', registry_area: '登记面积 (km²)',
    true_area: '椭球面积 (km²)', net_area: '净几何面积 (km²)', crs: '坐标系', blocks: '地块数',
    warnings: '警告', block: '块', point: '点', field: '字段', message: '说明', no_warnings: '无警告',
    dl_geojson: '下载 GeoJSON', dl_pdf: '下载 PDF', dl_gpkg: '下载 GeoPackage', sheet: '图件',
    map: '范围与重叠', computing: '计算中…', done: '完成：{n} 个范围，{f} 个失败',
    no_input: '请先粘贴坐标串', reading: '读取文件…',
    read_strings: '文件中读出 {n} 个坐标串', overlap_registry: '{rec}与登记库 {id} 重叠 {area} m²',
    overlap_line: '{rec}与{other}重叠 {area} m²', no_overlaps: '无重叠',
    overlap_failed: '{rec}未参与重叠检查：{error}', overlap_registry_failed: '登记库 {id} 未参与重叠检查：{error}',
    line_n: '第 {line} 行', record_n: '{id}（第 {line} 行）', identifier: '标识',
    done_table: '完成：{n} 条记录，{f} 个失败（标识取自列 {id}，坐标串取自列 {coor}）',
    failed: '请求失败：{error}', lang: 'English',
  },
  en: {
    title: 'Mining-right regions and their areas', paste: 'Paste one or more coordinate strings, one per line',
    drop: 'or drop a file here: GeoPackage, zipped shapefile, GeoJSON, DXF, a text file of strings, one per line, '
      + 'or a CSV/TSV table (identifiers in the first column, strings in the last)',
    compute: 'Compute', clear: 'Clear', overlaps: 'Overlaps', line: 'Line', registry_area: 'Registry area (km²)',
    true_area: 'Area on the ellipsoid (km²)', net_area: 'Net geometry area (km²)', crs: 'CRS', blocks: 'Blocks',
    warnings: 'Warnings', block: 'Block', point: 'Point', field: 'Field', message: 'Message', no_warnings: 'No warnings',
    dl_geojson: 'Download GeoJSON', dl_pdf: 'Download PDF', dl_gpkg: 'Download GeoPackage', sheet: 'Sheet',
    map: 'Region and overlaps', computing: 'Computing…', done: 'Done: {n} regions, {f} failed',
    no_input: 'Paste a coordinate string first', reading: 'Reading the file…',
    read_strings: '{n} coordinate strings read from the file', overlap_registry: '{rec} overlaps registry entry {id} by {area} m²',
    overlap_line: '{rec} overlaps {other} by {area} m²', no_overlaps: 'No overlaps',
    overlap_failed: '{rec} took no part in the overlap check: {error}',
    line_n: 'line {line}', record_n: '{id} (line {line})', identifier: 'Identifier',
    done_table: 'Done: {n} records, {f} failed (identifiers from column {id}, strings from column {coor})',
    overlap_registry_failed: 'registry entry {id} took no part in the overlap check: {error}',
    failed: 'The request failed: {error}', lang: '中文',
  },
};

let lang = 'zh';
const urls = [];  // object URLs of the last results, released on the next run
// A dropped table ({body, type, query, id, coor, shown}): sent as it came, so that its records
// keep their identifiers; `shown` is what the box shows of it (its strings), and the table
// stays the input while the box is not edited.
let table = null;
let shownStatus = [''];  // the status's text and values, shown again in the other language
let shownOverlaps = null;  // the arguments of the last listOverlaps, likewise

function t(key, values = {}) {
  return (TEXT[lang][key] || key).replace(/\{(\w+)\}/g, (_, name) => String(values[name] ?? ''));
}

function applyLanguage(root = document) {
  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  document.getElementById('lang').textContent = t('lang');
}

function status(key, values = {}) {
  shownStatus = [key, values];
  document.getElementById('status').textContent = key ? t(key, values) : '';
}

function notice(text) {
  const el = document.getElementById('notice');
  el.hidden = !text;
  el.textContent = text || '';
}

async function post(path, body, type = 'text/plain; charset=utf-8') {
  const init = { method: 'POST', body };
  if (!(body instanceof FormData)) init.headers = { 'Content-Type': type };
  return fetch(path, init);
}

async function errorOf(response) {
  try { return (await response.json()).error; } catch { return `HTTP ${response.status}`; }
}

function lines() {
  const text = document.getElementById('input').value.replace(/\r/g, '');
  const all = text.split('\n');
  if (all.length && all[all.length - 1] === '') all.pop();
  return all;
}

function blobUrl(blob) {
  const url = URL.createObjectURL(blob);
  urls.push(url);
  return url;
}

function svg(tag, attrs) {
  const el = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

// Longitude and latitude drawn north up with the same metre scale both ways (a local
// equirectangular view), the region and its overlaps together.
function drawMap(el, region, overlaps) {
  const polygons = [...(region.geometry?.coordinates || [])];
  const extra = overlaps.flatMap((f) => f.geometry?.type === 'Polygon' ? [f.geometry.coordinates]
    : f.geometry?.type === 'MultiPolygon' ? f.geometry.coordinates : []);
  const points = [...polygons, ...extra].flat(2);
  if (!points.length) return;
  const lat0 = points.reduce((s, p) => s + p[1], 0) / points.length;
  const k = Math.cos(lat0 * Math.PI / 180);
  const xs = points.map((p) => p[0] * k), ys = points.map((p) => p[1]);
  const minX = Math.min(...xs), maxX = Math.max(...xs), minY = Math.min(...ys), maxY = Math.max(...ys);
  const span = Math.max(maxX - minX, maxY - minY) || 1;
  const scale = 270 / span;
  const ox = 150 - ((minX + maxX) / 2) * scale, oy = 150 + ((minY + maxY) / 2) * scale;
  const path = (polygon) => polygon.map((ring) => 'M' + ring.map((p) =>
    `${(p[0] * k * scale + ox).toFixed(2)},${(oy - p[1] * scale).toFixed(2)}`).join('L') + 'Z').join('');
  for (const polygon of polygons) el.appendChild(svg('path', { d: path(polygon), class: 'net' }));
  for (const polygon of extra) el.appendChild(svg('path', { d: path(polygon), class: 'overlap' }));
}

function fillWarnings(card, warnings) {
  const body = card.querySelector('table.warnings tbody');
  for (const w of warnings) {
    const row = document.createElement('tr');
    row.className = w.kind;
    for (const value of [w.block, w.point, w.field, w.message]) {
      const cell = document.createElement('td');
      cell.textContent = value ?? '';
      row.appendChild(cell);
    }
    body.appendChild(row);
  }
  card.querySelector('table.warnings').hidden = warnings.length === 0;
  card.querySelector('.no-warnings').hidden = warnings.length !== 0;
}

async function fillSheet(card, text) {
  const img = card.querySelector('.sheet img');
  const response = await post('/api/sheet', text);
  if (response.ok) img.src = blobUrl(await response.blob());
  fetchOnFirstClick(card.querySelector('.dl-pdf'), '/api/sheet?format=pdf', text);
}

// A download link whose file the server makes when it is first clicked: posted once, then
// the link holds the answer and a click downloads it.
function fetchOnFirstClick(link, path, text) {
  link.addEventListener('click', async (event) => {
    if (link.dataset.ready) return;
    event.preventDefault();
    const answer = await post(path, text);
    if (!answer.ok) { notice(await errorOf(answer)); return; }
    link.href = blobUrl(await answer.blob());
    link.dataset.ready = '1';
    link.click();
  });
}

function fillCard(card, number, record, feature, text, overlaps) {
  card.dataset.line = String(number);
  card.querySelector('.line-number').textContent = String(number);
  if (record?.id !== undefined) {
    card.querySelector('.record-id').textContent = record.id;
    card.querySelector('.record-id-part').hidden = false;
  }
  const error = record?.error || feature?.properties?.error;
  if (error) {
    const el = card.querySelector('.error');
    el.hidden = false;
    el.textContent = error;
  }
  if (record && 'area_km2' in record) card.querySelector('.area-registry').textContent = String(record.area_km2);
  const p = feature?.properties || {};
  if (!p.error) {
    card.querySelector('.area-true').textContent = String(p.true_km2);
    card.querySelector('.area-net').textContent = String(p.net_km2);
    card.querySelector('.crs').textContent = p.crs.epsg ? `EPSG:${p.crs.epsg} ${p.crs.name}` : p.crs.name;
    card.querySelector('.block-count').textContent = String(p.blocks.length);
    drawMap(card.querySelector('.map-svg'), feature, overlaps);
    const geojson = card.querySelector('.dl-geojson');
    geojson.href = blobUrl(new Blob([JSON.stringify({ type: 'FeatureCollection', features: [feature] })],
      { type: 'application/geo+json' }));
    fillSheet(card, text);
  } else {
    card.querySelector('.body').hidden = true;
  }
  fillWarnings(card, p.warnings || []);
  fetchOnFirstClick(card.querySelector('.dl-gpkg'), '/api/region?format=gpkg', text);
}

// A record as the overlaps name it: by its line, and its identifier when it has one.
function recordName(line, ids) {
  const id = ids.get(line);
  return id === undefined ? t('line_n', { line }) : t('record_n', { line, id });
}

// A registry entry by its identifier, or, where it has none, by its line in the reader's words.
function registryName(id, line) {
  return id === `line ${line}` ? t('line_n', { line }) : id;
}

function listOverlaps(features, failures, ids) {
  shownOverlaps = [features, failures, ids];
  const section = document.getElementById('overlaps');
  const list = document.getElementById('overlap-list');
  list.replaceChildren();
  section.hidden = false;
  if (!features.length && !failures.length) {
    const li = document.createElement('li');
    li.textContent = t('no_overlaps');
    list.appendChild(li);
  }
  for (const f of features) {
    const p = f.properties;
    const li = document.createElement('li');
    li.className = 'overlap-item';
    li.textContent = t(p.with === 'registry' ? 'overlap_registry' : 'overlap_line', {
      rec: recordName(p.line, ids), id: registryName(p.id, p.registry_line), other: p.with === 'line' ? recordName(p.id, ids) : '',
      area: Number(p.area_m2).toFixed(2),
    });
    list.appendChild(li);
  }
  // What could not take part: the check is incomplete for it.
  for (const f of failures) {
    const li = document.createElement('li');
    li.className = 'overlap-failure';
    li.textContent = 'line' in f ? t('overlap_failed', { rec: recordName(f.line, ids), error: f.error })
      : t('overlap_registry_failed', { id: registryName(f.registry, f.registry_line), error: f.error });
    list.appendChild(li);
  }
}

async function compute() {
  const box = document.getElementById('input');
  if (table && box.value !== table.shown) table = null;  // edited: the box's lines are the input
  const input = lines();
  notice('');
  if (!table && !input.some((l) => l.trim() !== '')) { status('no_input'); return; }
  const source = table || { body: input.join('\n') + '\n', type: 'text/plain; charset=utf-8', query: '' };
  const ask = (path) => post(path + source.query, source.body, source.type);
  status('computing');
  while (urls.length) URL.revokeObjectURL(urls.pop());
  const results = document.getElementById('results');
  results.replaceChildren();
  document.getElementById('overlaps').hidden = true;
  shownOverlaps = null;
  try {
    const [areaAnswer, regionAnswer] = await Promise.all([ask('/api/area'), ask('/api/region')]);
    if (![200, 422].includes(areaAnswer.status)) throw new Error(await errorOf(areaAnswer));
    if (![200, 422].includes(regionAnswer.status)) throw new Error(await errorOf(regionAnswer));
    const records = (await areaAnswer.text()).split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const features = (await regionAnswer.json()).features;
    // A table's strings go into the box, one per record, to be read and edited as any.
    if (table) {
      box.value = features.map((f) => f.properties.coor_str ?? '').join('\n');
      table.shown = box.value;
    }
    let overlaps = [];
    const overlapAnswer = await ask('/api/overlaps');
    let failures = [];
    if ([200, 422].includes(overlapAnswer.status)) ({ features: overlaps, failures } = await overlapAnswer.json());
    else notice(await errorOf(overlapAnswer));
    listOverlaps(overlaps, failures, new Map(records.filter((r) => 'id' in r).map((r) => [r.line, r.id])));
    // An overlap between two lines is drawn on both.
    const touches = (o, number) => o.properties.line === number
      || (o.properties.with === 'line' && o.properties.id === number);
    const template = document.getElementById('region-card');
    records.forEach((record, i) => {
      const card = template.content.firstElementChild.cloneNode(true);
      applyLanguage(card);
      const text = table ? features[i]?.properties?.coor_str ?? '' : input[i];
      fillCard(card, record.line, record, features[i], text, overlaps.filter((o) => touches(o, record.line)));
      results.appendChild(card);
    });
    const failed = records.filter((r, i) => 'error' in r || 'error' in (features[i]?.properties || {}));
    if (table?.id) status('done_table', { n: records.length, f: failed.length, id: table.id, coor: table.coor });
    else status('done', { n: records.length, f: failed.length });
  } catch (e) {
    if (table && !box.value) table = null;  // a table that could not be read is not kept
    status('failed', { error: e.message });
  }
}

// The header of a table as the CLI's table reader splits it: its first line, without a
// byte order mark; at tabs when it holds one, else at commas outside double quotes.
function headerNames(text) {
  const first = text.replace(/^\uFEFF/, '').split('\n')[0].replace(/\r$/, '');
  if (first.includes('\t')) return first.split('\t');
  const names = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < first.length; ++i) {
    const c = first[i];
    if (quoted && c === '"' && first[i + 1] === '"') { field += c; ++i; }
    else if (c === '"') quoted = !quoted;
    else if (c === ',' && !quoted) { names.push(field); field = ''; }
    else field += c;
  }
  names.push(field);
  return names;
}

// A dropped table: its records are named by its first column and their strings are in its
// last (the table reader's default), unless it has one column only.
async function readTable(file, type) {
  const body = await file.text();
  const names = headerNames(body);
  const id = names.length > 1 ? names[0] : undefined;
  const query = id === undefined ? '' : `?id_column=${encodeURIComponent(id)}`;
  table = { body, type, query, id, coor: names[names.length - 1], shown: '' };
  document.getElementById('input').value = '';
  return compute();
}

async function readFile(file) {
  notice('');
  const name = file.name.toLowerCase();
  if (name.endsWith('.csv')) return readTable(file, 'text/csv');
  if (name.endsWith('.tsv')) return readTable(file, 'text/tab-separated-values');
  if (name.endsWith('.txt')) {
    table = null;
    document.getElementById('input').value = await file.text();
    return compute();
  }
  status('reading');
  table = null;
  const form = new FormData();
  form.append('file', file, file.name);
  const answer = await post('/api/encode', form);
  // Some features may fail (422): the strings of the others are still read, and the
  // failures named.
  const body = answer.status === 422 ? await answer.json() : undefined;
  if (!answer.ok && !body?.features) { status(''); notice(body?.error || await errorOf(answer)); return undefined; }
  const { strings, features } = body || await answer.json();
  const failed = features.filter((f) => 'error' in f).map((f) => `${f.name}: ${f.error}`);
  document.getElementById('input').value = strings.join('\n');
  status('read_strings', { n: strings.length });
  await compute();
  if (failed.length) notice(failed.join('\n'));
  return undefined;
}

function start() {
  const drop = document.getElementById('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files.length) readFile(e.dataTransfer.files[0]);
  });
  document.getElementById('file').addEventListener('change', (e) => {
    if (e.target.files.length) readFile(e.target.files[0]);
  });
  document.getElementById('compute').addEventListener('click', compute);
  document.getElementById('clear').addEventListener('click', () => {
    table = null;
    document.getElementById('input').value = '';
    document.getElementById('results').replaceChildren();
    status('');
    notice('');
  });
  document.getElementById('lang').addEventListener('click', () => {
    lang = lang === 'zh' ? 'en' : 'zh';
    applyLanguage();
    status(...shownStatus);
    if (shownOverlaps) listOverlaps(...shownOverlaps);
  });
  applyLanguage();
  document.body.dataset.ready = '1';
}

start();
