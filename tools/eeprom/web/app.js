// The bench page: everything it shows comes from the server's state and
// events, so every open tab shows the same bench.
'use strict';

const $ = (id) => document.getElementById(id);
const token = new URLSearchParams(location.search).get('token') || '';
const CHIP = 8192;
const ROW = 18; // hex view row height, px

const ui = {
  state: null,
  bank: 0,
  upload: null,        // {bank, name, body, format, at, plan}
  contents: {},        // bank -> {first, last, bytes}
  previous: {},        // bank -> the contents before the last read
  hexFor: null,
  highlight: -1,
  mapCells: null,      // Uint8Array of kinds, CHIP long
  shownJob: null,
};

function headers(extra) {
  const h = Object.assign({'X-Tolvenor-Request': '1'}, extra || {});
  if (token) h.Authorization = 'Bearer ' + token;
  return h;
}

async function api(method, path, body) {
  const res = await fetch(path, {method, headers: headers(body ? {'Content-Type': 'application/octet-stream'} : {}), body});
  const type = res.headers.get('Content-Type') || '';
  const data = type.startsWith('application/json') ? await res.json() : await res.text();
  if (!res.ok) throw new Error((data && data.error) || res.statusText);
  return data;
}

function say(text, isError) {
  const li = document.createElement('li');
  li.textContent = text;
  if (isError) li.style.color = '#b71c1c';
  $('log').prepend(li);
  while ($('log').children.length > 50) $('log').lastChild.remove();
}

async function act(fn) {
  try { return await fn(); } catch (e) { say(e.message, true); }
}

const hex4 = (a) => '0x' + a.toString(16).toUpperCase().padStart(4, '0');
const secs = (s) => s >= 60 ? `${Math.floor(s / 60)} min ${Math.round(s % 60)} s` : `${s.toFixed(s < 10 ? 2 : 1)} s`;
const qs = (o) => Object.entries(o).filter(([, v]) => v !== '' && v !== undefined).map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');

// ---- sockets and the bench's state ----

function renderState(s) {
  ui.state = s;
  const pill = $('link-status');
  pill.className = 'pill ' + s.bench.status;
  pill.textContent = s.bench.status === 'ready' ? `ready: ${s.bench.link}`
    : s.bench.status === 'gone' ? `board gone: ${s.bench.error}` : 'connecting…';
  const box = $('sockets');
  if (!box.children.length) {
    for (let b = 0; b < 8; b++) {
      const d = document.createElement('div');
      d.className = 'socket';
      d.id = 'socket-' + b;
      d.addEventListener('click', () => selectBank(b));
      box.append(d);
    }
  }
  s.sockets.forEach((k) => {
    const d = $('socket-' + k.bank);
    d.dataset.present = k.present === null ? 'unknown' : String(k.present);
    d.classList.toggle('selected', k.bank === ui.bank);
    const chip = k.present === null ? '?' : k.present ? 'chip answers' : 'none';
    d.innerHTML = `<div class="bank">Bank ${k.bank}</div><div class="chip">${chip}</div>` +
      (k.verdict ? `<span class="verdict ${k.verdict}">${k.verdict}</span>` : '') +
      (k.busy ? '<div class="busy">busy…</div>' : '');
  });
  const busy = !!s.job;
  const ready = s.bench.status === 'ready';
  for (const id of ['btn-scan', 'btn-read', 'btn-erase', 'btn-write', 'btn-verify', 'btn-test'])
    $(id).disabled = busy || !ready;
  $('btn-cancel').disabled = !busy;
  if (s.job) showProgress(s.job);
  else if (!ui.lastDone) $('job-label').textContent = 'idle';
  const c = s.sockets[ui.bank];
  $('btn-download-bin').disabled = $('btn-download-hex').disabled = !c.contents;
  if (c.contents && !ui.contents[ui.bank]) loadContents(ui.bank); // read since, in another tab say
}

function showProgress(p) {
  const pct = p.total ? Math.floor(100 * p.done / p.total) : 0;
  $('job-label').textContent = `${p.describe || p.command}: ${p.label || ''}`;
  $('progress').value = pct;
  const rate = p.rate ? `${Math.round(p.rate)} /s` : '';
  const left = p.left !== undefined && p.left !== null ? `, ${secs(p.left)} left` : '';
  $('progress-text').textContent = p.total ? `${pct} % (${p.done}/${p.total}) ${rate}${left}` : '';
  ui.lastDone = null;
}

function selectBank(b) {
  ui.bank = b;
  $('bank-title').textContent = b;
  if (ui.state) renderState(ui.state);
  if (ui.upload && ui.upload.bank !== b) planUpload();
  // A bank not read since the server started has nothing to show (and no
  // request for it, which the server would answer with a 404).
  const socket = ui.state && ui.state.sockets && ui.state.sockets[b];
  if (socket && socket.contents) loadContents(b);
  else { delete ui.contents[b]; renderHex(); }
}

// ---- jobs ----

async function onDone(d) {
  ui.lastDone = d;
  $('progress').value = d.verdict === 'PASS' ? 100 : $('progress').value;
  $('job-label').textContent = `${d.describe}: done`;
  if (d.verdict === 'PASS') $('progress-text').textContent = '100 %';
  say(`${d.describe}: ${d.verdict}${d.error ? ' — ' + d.error : ''} (${secs(d.seconds)})`, d.verdict === 'ERROR');
  if (d.history_id) await openJob(d.history_id);
  loadHistory();
  if (/^(read|write|verify)$/.test(d.command) && d.bank === ui.bank && d.contents) await loadContents(ui.bank, true);
}

async function openJob(id) {
  const j = await api('GET', `/api/jobs/${id}`);
  ui.shownJob = id;
  const r = j.result || {};
  $('verdict').className = 'verdict ' + j.verdict;
  $('verdict').textContent = j.verdict;
  $('result').dataset.job = id;
  let text = `job ${id}: ${j.command}${j.bank !== null ? ' bank ' + j.bank : ''}`;
  if (r.error) text += ` — ${r.error}`;
  if (j.command === 'scan' && r.banks) text += ': chips in ' + (r.banks.filter((x) => x.present).map((x) => x.bank).join(', ') || 'no socket');
  if (r.mismatches) text += `, ${r.mismatches.length} byte(s) differ`;
  if (r.passes) text += `, ${r.passes[0].written} written, ${r.passes[0].unchanged || 0} already held their value`;
  if (r.unreadable && j.command === 'read') text += `, ${r.unreadable.length} unreadable`;
  if (r.wraparound) text += ` — ${r.wraparound.detail}`;
  if (r.stopped) text += ` — ${r.stopped}`;
  if (r.backup) text += `; what it replaced is kept in ${r.backup}`;
  if (r.cells) text += `, ${r.cells.bad.length} bad, ${r.cells.unreadable.length} unreadable, ${r.cells.wrapped.length} wrapped`;
  const board = r.board_seconds !== undefined ? `, ${secs(r.board_seconds)} on a real bench` : '';
  $('result-text').textContent = text + ` (${secs(j.seconds)}${board})`;
  $('btn-trace').hidden = false;
  $('trace').hidden = true;
  if (j.command === 'test' && r.verdict !== 'ABSENT') drawMap(r, id);
}

async function start(path, params, body) {
  await act(async () => {
    const r = await api('POST', `${path}?${qs(params)}`, body);
    say(`job ${r.job} started`);
  });
}

function range() { return $('range').value.trim(); }

// ---- the file to write ----

function uploadFormat(name) { return /\.(hex|ihex)$/i.test(name) ? 'hex' : 'bin'; }

async function takeFile(file) {
  if (!file) return;
  if (file.size > 64 * 1024) { say(`${file.name}: ${file.size} bytes, larger than any chip image`, true); return; }
  ui.upload = {name: file.name, body: await file.arrayBuffer(), format: uploadFormat(file.name)};
  await planUpload();
}

async function planUpload() {
  const u = ui.upload;
  if (!u) return;
  u.bank = ui.bank;
  u.at = $('at').value.trim();
  await act(async () => {
    const p = await api('POST', `/api/plan?${qs({bank: u.bank, format: u.format, at: u.at})}`, u.body);
    u.plan = p;
    const differ = p.known ? `${p.differ} differ from the last read of bank ${p.bank}`
      : `bank ${p.bank} not read yet: every byte counted as different`;
    $('plan-text').textContent = `${u.name}: ${p.bytes} bytes at ${hex4(p.range.first)}, ${differ}; ` +
      `board time by the plan ${secs(p.seconds)}.`;
    $('plan').hidden = false;
    renderHex();
  });
}

function uploadParams() {
  const u = ui.upload;
  return {bank: ui.bank, format: u.format, at: u.at};
}

// ---- contents and the hex view ----

async function loadContents(bank, fresh) {
  try {
    const c = await api('GET', `/api/banks/${bank}/contents`);
    if (fresh && ui.contents[bank] && ui.contents[bank].bytes !== c.bytes) ui.previous[bank] = ui.contents[bank];
    ui.contents[bank] = c;
  } catch (e) {
    delete ui.contents[bank];
  }
  if (bank === ui.bank) renderHex();
}

function byteAt(c, a) {
  if (!c || a < c.first || a > c.last) return null;
  const s = c.bytes.substr(2 * (a - c.first), 2);
  return s === '??' ? undefined : s;
}

function compareSource() {
  const mode = $('hex-compare').value;
  if (mode === 'file' && ui.upload && ui.upload.plan && ui.upload.bank === ui.bank) {
    const p = ui.upload.plan;
    return {first: p.range.first, last: p.range.last, bytes: p.target};
  }
  if (mode === 'previous') return ui.previous[ui.bank];
  return null;
}

function renderHex() {
  const c = ui.contents[ui.bank];
  const box = $('hex');
  const other = compareSource();
  $('hex-title').textContent = c ? `bank ${ui.bank}, ${hex4(c.first)}..${hex4(c.last)} as last read`
    : `bank ${ui.bank} not read since the server started`;
  if (other && c) {
    let n = 0;
    for (let a = Math.max(c.first, other.first); a <= Math.min(c.last, other.last); a++) {
      const x = byteAt(other, a);
      if (x !== undefined && byteAt(c, a) !== x) n++;
    }
    $('hex-diffs').textContent = `${n} byte(s) differ`;
  } else $('hex-diffs').textContent = '';
  const rows = c ? Math.ceil((c.last + 1) / 16) - Math.floor(c.first / 16) : 0;
  $('hex-spacer').style.height = rows * ROW + 'px';
  drawRows();
}

// Only the rows in sight are drawn: 4096 rows scroll as smoothly as forty.
function drawRows() {
  const c = ui.contents[ui.bank];
  const out = $('hex-rows');
  if (!c) { out.innerHTML = ''; return; }
  const box = $('hex');
  const firstRow = Math.floor(c.first / 16);
  const top = Math.floor(box.scrollTop / ROW);
  const count = Math.ceil(box.clientHeight / ROW) + 2;
  const lastRow = Math.floor(c.last / 16);
  const other = compareSource();
  let html = '';
  for (let r = top; r < top + count && firstRow + r <= lastRow; r++) {
    const base = (firstRow + r) * 16;
    let hex = '', ascii = '';
    for (let i = 0; i < 16; i++) {
      const a = base + i;
      const v = byteAt(c, a);
      if (v === null) { hex += '   '; ascii += ' '; continue; }
      const cls = [];
      if (v === undefined) cls.push('u');
      const x = other ? byteAt(other, a) : undefined;
      if (x !== undefined && x !== null && x !== v) cls.push('d');
      if (a === ui.highlight) cls.push('t');
      const shown = v === undefined ? '??' : v;
      const ch = v === undefined ? '?' : String.fromCharCode(parseInt(v, 16));
      const printable = v !== undefined && parseInt(v, 16) >= 0x20 && parseInt(v, 16) < 0x7f ? ch : '.';
      const title = x !== undefined && x !== null && x !== v ? ` title="${hex4(a)}: ${shown}, expected ${x}"` : ` title="${hex4(a)}"`;
      hex += (cls.length ? `<span class="${cls.join(' ')}"${title}>${shown}</span>` : shown) + ' ';
      ascii += printable.replace('&', '&amp;').replace('<', '&lt;');
    }
    html += `<div class="hr"><span class="a">${hex4(base)}</span>  ${hex} ${ascii}</div>`;
  }
  out.style.top = top * ROW + 'px';
  out.innerHTML = html;
}

function gotoAddress(a) {
  const c = ui.contents[ui.bank];
  ui.highlight = a;
  if (!c) { say(`${hex4(a)}: read bank ${ui.bank} to see its bytes`); return; }
  const row = Math.floor(a / 16) - Math.floor(c.first / 16);
  $('hex').scrollTop = Math.max(0, row * ROW - 3 * ROW);
  drawRows();
}

// ---- the cell map of a test ----

const KIND = {good: 1, bad: 2, unreadable: 3, wrapped: 4};
const COLOURS = ['--untested', '--good', '--bad', '--unreadable', '--wrapped'];

function drawMap(result, id) {
  const cells = new Uint8Array(CHIP);
  const r = result.range || {first: 0, last: CHIP - 1};
  for (let a = r.first; a <= r.last; a++) cells[a] = KIND.good;
  for (const k of ['wrapped', 'bad', 'unreadable']) for (const a of (result.cells || {})[k] || []) cells[a] = KIND[k];
  ui.mapCells = cells;
  const cv = $('map');
  const ctx = cv.getContext('2d');
  const style = getComputedStyle(document.documentElement);
  const colours = COLOURS.map((v) => style.getPropertyValue(v).trim());
  const w = 5, per = 128;
  for (let a = 0; a < CHIP; a++) {
    ctx.fillStyle = colours[cells[a]];
    ctx.fillRect((a % per) * w, Math.floor(a / per) * w, w, w);
  }
  const bad = (result.cells.bad || []).length + (result.cells.unreadable || []).length + (result.cells.wrapped || []).length;
  cv.dataset.bad = String(bad);
  cv.dataset.job = String(id);
  $('map-title').textContent = `job ${id}, bank ${result.bank}: ${result.verdict}, ${bad} cell(s) wanting; 128 cells a row`;
}

function mapAddress(ev) {
  const cv = $('map');
  const rect = cv.getBoundingClientRect();
  const x = Math.floor((ev.clientX - rect.left) * cv.width / rect.width / 5);
  const y = Math.floor((ev.clientY - rect.top) * cv.height / rect.height / 5);
  return y * 128 + x;
}

// ---- history ----

async function loadHistory() {
  await act(async () => {
    const rows = await api('GET', '/api/history?' + qs({bank: $('h-bank').value, verdict: $('h-verdict').value,
      since: $('h-since').value, until: $('h-until').value}));
    const body = $('history').tBodies[0];
    body.innerHTML = '';
    for (const r of rows) {
      const tr = body.insertRow();
      const range = r.range_first === null ? '' : `${hex4(r.range_first)}..${hex4(r.range_last)}`;
      for (const v of [r.id, r.started.replace('T', ' ').replace('Z', ''), r.command, r.bank ?? '', range]) tr.insertCell().textContent = v;
      tr.insertCell().innerHTML = `<span class="verdict ${r.verdict}">${r.verdict}</span>`;
      tr.insertCell().textContent = r.bad_cells;
      tr.insertCell().textContent = r.seconds.toFixed(2);
      tr.addEventListener('click', () => act(() => openJob(r.id)));
    }
  });
}

// ---- live events ----

function listen() {
  const es = new EventSource('/api/events' + (token ? '?token=' + encodeURIComponent(token) : ''));
  es.addEventListener('state', (e) => renderState(JSON.parse(e.data)));
  es.addEventListener('progress', (e) => showProgress(JSON.parse(e.data)));
  es.addEventListener('done', (e) => onDone(JSON.parse(e.data)));
  es.addEventListener('log', (e) => say(JSON.parse(e.data).text));
  es.onerror = () => { $('link-status').className = 'pill gone'; $('link-status').textContent = 'server unreachable; retrying…'; };
}

// ---- wiring ----

function wire() {
  for (let b = 0; b < 8; b++) $('h-bank').add(new Option(String(b), String(b)));
  $('btn-scan').onclick = () => start('/api/scan', {});
  $('btn-read').onclick = () => start('/api/read', {bank: ui.bank, range: range()});
  $('btn-erase').onclick = () => {
    const what = range() ? `${range()} of bank ${ui.bank}` : `the whole of bank ${ui.bank}`;
    if (confirm(`Erase ${what} to 0xFF?`)) start('/api/erase', {bank: ui.bank, range: range()});
  };
  $('btn-download-bin').onclick = () => download('bin');
  $('btn-download-hex').onclick = () => download('hex');
  $('file-input').onchange = (e) => takeFile(e.target.files[0]);
  $('at').onchange = () => planUpload();
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => { e.preventDefault(); drop.classList.remove('over'); takeFile(e.dataTransfer.files[0]); });
  $('btn-write').onclick = () => {
    const p = ui.upload && ui.upload.plan;
    if (!p) return;
    if (p.bank !== ui.bank) { planUpload(); return; }
    if (confirm(`Write ${ui.upload.name} to bank ${ui.bank}: ${p.known ? p.differ : p.bytes} byte(s) to change, about ${secs(p.seconds)} of board time?`))
      start('/api/write', uploadParams(), ui.upload.body);
  };
  $('btn-verify').onclick = () => ui.upload && start('/api/verify', uploadParams(), ui.upload.body);
  $('btn-test').onclick = () => {
    const patterns = [...document.querySelectorAll('input[name=pattern]:checked')].map((x) => x.value).join(',');
    if (!patterns) { say('pick at least one pattern', true); return; }
    start('/api/test', {bank: ui.bank, patterns, range: range(), seed: $('seed').value.trim(), keep: $('keep').checked ? 1 : 0});
  };
  $('btn-cancel').onclick = () => act(async () => { await api('POST', '/api/cancel'); });
  $('btn-trace').onclick = () => act(async () => {
    const t = $('trace');
    if (!t.hidden) { t.hidden = true; return; }
    t.textContent = await api('GET', `/api/jobs/${ui.shownJob}/trace`);
    t.hidden = false;
  });
  $('hex').addEventListener('scroll', () => requestAnimationFrame(drawRows));
  $('hex-compare').onchange = renderHex;
  $('hex-goto').onchange = () => {
    const v = $('hex-goto').value.trim();
    const a = /^0x/i.test(v) ? parseInt(v, 16) : parseInt(v, 10);
    if (a >= 0 && a < CHIP) gotoAddress(a); else say(`'${v}' is not an address 0..${CHIP - 1}`, true);
  };
  $('map').addEventListener('mousemove', (e) => {
    const a = mapAddress(e);
    const names = ['not tested', 'good', 'bad', 'unreadable', 'wrapped'];
    if (ui.mapCells && a >= 0 && a < CHIP) $('map-cell').textContent = `${hex4(a)}: ${names[ui.mapCells[a]]}`;
  });
  $('map').addEventListener('click', (e) => {
    const a = mapAddress(e);
    if (a >= 0 && a < CHIP) { $('hex-goto').value = hex4(a); gotoAddress(a); }
  });
  for (const id of ['h-bank', 'h-verdict', 'h-since', 'h-until']) $(id).onchange = loadHistory;
}

async function download(format) {
  await act(async () => {
    const res = await fetch(`/api/banks/${ui.bank}/download?format=${format}`, {headers: headers()});
    if (!res.ok) throw new Error((await res.json()).error);
    const url = URL.createObjectURL(await res.blob());
    const a = document.createElement('a');
    a.href = url;
    a.download = `bank${ui.bank}.${format}`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  });
}

wire();
selectBank(0);
listen();
loadHistory();
