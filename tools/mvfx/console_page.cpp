// The page of `mvfx console`: one screen of plain HTML, CSS and JavaScript,
// served from the binary, with nothing loaded from elsewhere.
#include <string>

#include "console_http.h"

namespace mvfx::tool {
namespace {

// The first half of the page, up to and including the opening script tag, so that ConsolePage can
// put the token in as the first statement. The script finds its elements by the ids given here,
// and buildPlugIns adds six cells to a row to match the six column headings; a change to either
// needs the other changed too. The preview images have no source yet: the script sets it at its
// end. The "data:," icon keeps the browser from asking the server for one, and the img-src rule
// sent with the page allows it.
const char kHead[] = R"MVFX(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>mvfx console</title><link rel="icon" href="data:,">
<style>
body{font:14px system-ui,sans-serif;margin:0;background:#1d2025;color:#e6e6e6}
header{display:flex;align-items:center;gap:1em;padding:.5em 1em;background:#2a2e35}
header h1{font-size:16px;margin:0}#info{flex:1;color:#b8c0cc}
main{display:grid;grid-template-columns:minmax(0,2fr) minmax(0,1fr);gap:1em;padding:1em}
section{background:#262a31;border-radius:6px;padding:.6em .8em}
h2{font-size:14px;margin:.1em 0 .5em;color:#9fb3c8}
.views{display:flex;gap:.5em}.views figure{margin:0;flex:1;min-width:0}
.views img{width:100%;background:#000;display:block;aspect-ratio:4/3;object-fit:contain}
figcaption{color:#9aa;font-size:12px;padding:.2em 0}
table{border-collapse:collapse;width:100%}td,th{padding:.25em .4em;text-align:left;border-bottom:1px solid #333}
th{color:#9aa;font-weight:normal}.tag{font-size:11px;background:#5a4a1a;border-radius:3px;padding:0 .3em}
.refused{color:#f88}.ok{color:#8c8}input[type=number]{width:5em}input[type=range]{width:8em}
button{background:#3b4350;color:#eee;border:1px solid #556;border-radius:4px;padding:.2em .7em;cursor:pointer}
#stop{background:#7a2b2b}#plot{width:100%;height:180px;background:#1b1e22}
#legend{list-style:none;padding:0;margin:.3em 0;display:flex;flex-wrap:wrap;gap:.8em;font-size:12px}
#events{max-height:9em;overflow:auto;margin:0;padding-left:1.2em;font-size:12px}
#debug pre{max-height:14em;overflow:auto;font-size:11px;white-space:pre-wrap;margin:.3em 0}
#failure{color:#f88}
</style></head>
<body>
<header><h1>mvfx console</h1><span id="info">connecting&hellip;</span>
<label>Camera <select id="cameras"></select></label><button id="stop">Stop</button></header>
<main>
<div>
<section><h2>Preview</h2><div class="views">
<figure><img id="view-camera" alt="the camera's frame"><figcaption>camera</figcaption></figure>
<figure><img id="view-processed" alt="the processed frame"><figcaption>processed</figcaption></figure>
</div><div id="failure"></div></section>
<section><h2>Time per frame, last 30 s (ms)</h2><canvas id="plot" width="900" height="180"></canvas>
<ul id="legend"></ul></section>
</div>
<div>
<section><h2>Plug-ins</h2><table><thead><tr><th>On</th><th>Name</th><th>Id</th><th>Cat.</th>
<th>Value</th><th>Result</th></tr></thead><tbody id="plugins"></tbody></table>
<p><input id="text" maxlength="255" placeholder="text for the plug-ins"> <button id="send">Send text</button>
<button id="reset">Reset all</button> <span id="textresult"></span></p></section>
<section><h2>Device events</h2><ol id="events"></ol></section>
<section><details id="debug"><summary>Debug output</summary><pre id="debuglines"></pre></details></section>
</div>
</main>
<script>
)MVFX";

// refresh() runs every 500 ms and redraws from one state reply. debugAfter holds the last debug
// line's number, so the next request asks only for later ones. Plug-in rows are rebuilt only when
// an id, device mark or maximum changes, and a focused control is left alone, so that polling does
// not undo what the user is entering. Text from the server goes in as text nodes or textContent,
// never as markup. The plot spans 30 s: on a canvas 900 wide, a sample 15 s old lands at x = 900 -
// 15 / 30 * 900 = 450. The console is reported silent after the fourth failure in a row.
const char kScript[] = R"MVFX(
'use strict';
const $ = (id) => document.getElementById(id);
const colours = ['#e6194b','#3cb44b','#ffe119','#4363d8','#f58231','#911eb4','#46f0f0','#f032e6'];
let debugAfter = 0, building = '', failures = 0;

async function post(path, body) {
  const r = await fetch(path, {method: 'POST', headers: {'X-Mvfx-Token': TOKEN,
    'Content-Type': 'text/plain'}, body: body || '', credentials: 'same-origin'});
  let text = await r.text();
  try { text = JSON.parse(text).result; } catch (e) { text = text.trim(); }
  return {ok: r.ok, result: text};
}

function cell(row, node) { const td = document.createElement('td'); td.append(node); row.append(td); return td; }

function buildPlugIns(list) {
  const body = $('plugins');
  body.textContent = '';
  for (const p of list) {
    const row = document.createElement('tr');
    row.id = 'plugin-' + p.id;
    const sw = document.createElement('input');
    sw.type = 'checkbox'; sw.className = 'switch';
    sw.onchange = async () => { const r = await post('/api/plugin?id=' + p.id + '&enabled=' + (sw.checked ? 1 : 0)); show(p.id, r); };
    cell(row, sw);
    const name = cell(row, document.createTextNode(p.name));
    if (p.device) { const t = document.createElement('span'); t.className = 'tag'; t.textContent = 'device'; name.append(' ', t); }
    cell(row, document.createTextNode(p.id));
    cell(row, document.createTextNode(p.category));
    const value = document.createElement('input');
    value.className = 'value';
    if (p.max !== null) { value.type = 'range'; value.min = 0; value.max = p.max; } else { value.type = 'number'; value.min = 0; }
    value.onchange = async () => { const r = await post('/api/value?id=' + p.id + '&value=' + Math.max(0, Math.floor(+value.value))); show(p.id, r); };
    cell(row, value);
    const res = cell(row, document.createTextNode(''));
    res.className = 'result';
    body.append(row);
  }
}

function show(id, r) {
  const res = document.querySelector('#plugin-' + id + ' .result');
  if (res) { res.textContent = r.result; res.className = 'result ' + (r.result === 'ok' ? 'ok' : 'refused'); }
}

function updatePlugIns(list) {
  const key = list.map(p => p.id + ':' + p.device + ':' + p.max).join(',');
  if (key !== building) { buildPlugIns(list); building = key; }
  for (const p of list) {
    const row = $('plugin-' + p.id);
    const sw = row.querySelector('.switch');
    if (document.activeElement !== sw) sw.checked = p.enabled;
    const value = row.querySelector('.value');
    if (document.activeElement !== value) { value.disabled = p.value === null; if (p.value !== null) value.value = p.value; }
    const res = row.querySelector('.result');
    if (!res.textContent && p.last) { res.textContent = p.last; res.className = 'result ' + (p.last === 'ok' ? 'ok' : 'refused'); }
  }
}

function updateCameras(list) {
  const sel = $('cameras');
  const key = list.map(c => c.path + (c.current ? '*' : '')).join('|');
  if (sel.dataset.key === key) return;
  sel.dataset.key = key;
  sel.textContent = '';
  for (const c of list) {
    const o = document.createElement('option');
    o.value = c.path; o.textContent = c.name + (c.current ? ' (current)' : ''); o.selected = c.current;
    sel.append(o);
  }
}

function plot(timing, plugins, now) {
  const cv = $('plot'), g = cv.getContext('2d');
  const W = cv.width, H = cv.height;
  g.clearRect(0, 0, W, H);
  const names = {manager: 'manager'};
  for (const p of plugins) names[p.id] = p.name;
  const enabled = new Set(plugins.filter(p => p.enabled).map(p => String(p.id)));
  const series = Object.keys(timing).filter(k => k === 'manager' || enabled.has(k));
  let max = 0.1;
  for (const k of series) for (const [t, ms] of timing[k]) if (t > now - 30) max = Math.max(max, ms);
  max *= 1.1;
  g.strokeStyle = '#333'; g.fillStyle = '#888'; g.font = '11px sans-serif';
  for (let i = 0; i <= 4; i++) { const y = H - i * H / 4; g.beginPath(); g.moveTo(0, y); g.lineTo(W, y); g.stroke(); g.fillText((max * i / 4).toFixed(2), 2, y - 2); }
  const legend = $('legend');
  legend.textContent = '';
  series.forEach((k, i) => {
    const colour = colours[i % colours.length];
    g.strokeStyle = colour; g.lineWidth = 1.5; g.beginPath();
    timing[k].forEach(([t, ms], j) => { const x = W - (now - t) / 30 * W, y = H - ms / max * H; if (j) g.lineTo(x, y); else g.moveTo(x, y); });
    g.stroke();
    const li = document.createElement('li');
    li.dataset.series = k; li.style.color = colour; li.textContent = (names[k] || k) + (k === 'manager' ? '' : ' (' + k + ')');
    legend.append(li);
  });
  cv.dataset.lines = series.join(',');
}

async function refresh() {
  let s;
  try {
    const r = await fetch('/api/state?debug=' + debugAfter, {credentials: 'same-origin'});
    if (!r.ok) throw new Error('status ' + r.status);
    s = await r.json();
    failures = 0;
  } catch (e) {
    if (++failures > 3) $('info').textContent = 'the console does not answer (stopped?)';
    return;
  }
  const c = s.camera;
  $('info').textContent = c.name + ' \u2014 ' + c.format + ' ' + c.width + '\u00d7' + c.height +
    ' @ ' + c.fps + ' fps, frames ' + c.frames + ', dropped ' + c.dropped + ' \u2014 ' + s.product;
  $('failure').textContent = (c.attach === 'ok' ? '' : 'attaching the camera: ' + c.attach + '. ') +
    (s.stuck ? 'The manager has not answered ' + s.stuck.what + ' for ' + s.stuck.seconds + ' s. ' : '') +
    (s.hung ? 'Not returning: ' + s.hung + '.' : '');
  updateCameras(s.cameras);
  updatePlugIns(s.plugins);
  plot(s.timing, s.plugins, s.now);
  const ev = $('events');
  ev.textContent = '';
  for (const e of s.events.slice().reverse()) { const li = document.createElement('li'); li.textContent = e.t.toFixed(1) + ' s: ' + e.what; ev.append(li); }
  const pre = $('debuglines');
  for (const [seq, line] of s.debug) { pre.append(line + '\n'); debugAfter = seq; }
  while (pre.textContent.length > 60000) pre.textContent = pre.textContent.slice(-40000);
}

$('cameras').onchange = async (e) => { await post('/api/camera?path=' + encodeURIComponent(e.target.value)); refresh(); };
$('send').onclick = async () => { const r = await post('/api/text', $('text').value); $('textresult').textContent = r.result; };
$('reset').onclick = async () => { const r = await post('/api/reset'); $('textresult').textContent = r.result; refresh(); };
$('stop').onclick = async () => { await post('/api/stop'); $('info').textContent = 'stopped'; };
$('view-camera').src = '/stream?view=camera';
$('view-processed').src = '/stream?view=processed';
refresh();
setInterval(refresh, 500);
</script></body></html>
)MVFX";

}  // namespace

// Joins the two halves around the token, and the order matters: kHead leaves a script element
// open, the TOKEN constant goes into it, and kScript continues and closes it. post() sends TOKEN
// in the X-Mvfx-Token header with each change, as a script cannot read it from the HttpOnly
// cookie. The value stands between single quotes, so a token format with quotes, backslashes or
// line breaks would break the script. The result contains the token and is served only after the
// request's own token has been checked.
std::string ConsolePage(const std::string& token) {
  // The token is hexadecimal: it needs no escaping in the script.
  return std::string(kHead) + "const TOKEN = '" + token + "';" + kScript;
}

}  // namespace mvfx::tool
