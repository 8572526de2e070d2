// The page of mfixdb serve: controls that ask the server for a slice picture
// (drawn there by the render code), the cell under the pointer, a cell's
// time series (plotted here) and the statistics of the time state shown.
"use strict";

const $ = (id) => document.getElementById(id);

const page = {
  runs: [],
  follow: false,
  index: 0,
  run: null,             // the facts of the run shown (/api/run)
  frame: null,           // where the picture's plane lies in its pixels
  shown: null,           // the parameters of the picture shown
  shownRange: null,      // its colour range
  pictureUrl: null,
  pictureBusy: false,
  picturePending: false,
  pictures: 0,           // pictures shown so far
  playing: false,
  probeBusy: false,
  probeNext: null,
  probeAt: null,         // the point of the plane under the pointer, read again for each picture
  plot: null,            // {ijk, block, entries: [{variable, component}], data}
  statsTimer: null,
};

// ---- talking to the server ----

async function get(path, params) {
  const url = params ? path + "?" + new URLSearchParams(params).toString() : path;
  const response = await fetch(url, { credentials: "same-origin", cache: "no-store" });
  if (!response.ok) {
    const line = (await response.text()).trim();
    throw new Error(line || `the server answered ${response.status}`);
  }
  return response;
}

// A line in the header; problems are kept too (the page's tests read them).
const problems = [];
function say(text, problem = false) {
  const s = $("status");
  s.textContent = text;
  s.classList.toggle("problem", problem);
  if (problem) problems.push(text);
}

function format(x) {
  if (x === null || x === undefined || Number.isNaN(x)) return "NaN";
  if (x === 0) return "0";
  const a = Math.abs(x);
  if (a >= 1e5 || a < 1e-3) return x.toExponential(4).replace(/\.?0+e/, "e");
  return String(Number(x.toPrecision(6)));
}

function lengthUnit() {
  const units = page.run && page.run.units;
  if (units === "SI") return " m";
  if (units === "CGS") return " cm";
  return "";
}

function variableOf(name) {
  return page.run.variables.find((v) => v.name === name);
}

// A line's name with the species of its variable beside the variable's
// name: "X_g_1 (SiH4)".
function withSpecies(label, name) {
  const v = variableOf(name);
  return v && v.species && label.startsWith(name) ? `${name} (${v.species})${label.slice(name.length)}` : label;
}

// " [Pa]" after a variable's name; "" where it has no unit.
function unitOf(name) {
  const v = page.run && variableOf(name);
  return v && v.unit ? ` [${v.unit}]` : "";
}

// The time state with index s of n, counted from 1 as a person counts, with
// the index the command line takes.
function stateText(s, n) {
  return `state ${s + 1} of ${n} (index ${s})`;
}

// ---- the run ----

async function start() {
  try {
    const answer = await (await get("/api/runs")).json();
    page.runs = answer.runs;
    page.follow = answer.follow;
    const picker = $("run");
    picker.replaceChildren();
    for (const r of page.runs) {
      const option = document.createElement("option");
      option.value = r.index;
      option.textContent = r.label;
      picker.append(option);
    }
    $("run-picker").hidden = page.runs.length < 2;
    $("follow-note").hidden = !page.follow;
    await openRun(0, false);
    if (page.follow) setInterval(poll, 2000);
  } catch (e) {
    say(e.message, true);
  }
}

// Shows run `index`; `keep` keeps the choices made (a run that grew).
async function openRun(index, keep) {
  let facts;
  try {
    facts = await (await get("/api/run", { run: index })).json();
  } catch (e) {
    say(e.message, true);
    return;
  }
  const time = $("time");
  const wasLast = Number(time.value) >= Number(time.max);
  page.run = facts;
  page.index = index;
  $("run").value = index;
  $("run-label").textContent = page.runs.length < 2 ? facts.label : "";
  $("info").textContent = facts.info;

  const variable = $("var");
  const chosen = keep ? variable.value : "";
  variable.replaceChildren();
  const adding = $("plot-add");
  adding.replaceChildren(new Option("…", ""));
  for (const v of facts.variables) {
    // A mass fraction with the species the deck names: "X_g_1 (SiH4)".
    const shown = v.species ? `${v.name} (${v.species})` : v.name;
    variable.append(new Option(shown + (v.vector ? " (vector)" : ""), v.name));
    adding.append(new Option(shown, v.name));
  }
  const names = facts.variables.map((v) => v.name);
  variable.value = names.includes(chosen) ? chosen : names.includes("EP_g") ? "EP_g" : names[0] || "";
  updateComponent();

  time.max = Math.max(0, facts.states - 1);
  if (!keep || wasLast) time.value = time.max;
  updateTimeLabel();

  const planar = facts.planar === true;
  for (const id of ["slice-axis-row", "position"]) $(id).hidden = planar;
  if (planar) {
    $("slice-note").textContent = "a 2-D run: its one plane";
  } else if (facts.slice_problem) {
    $("slice-note").textContent = facts.slice_problem;
  } else {
    $("slice-note").textContent = "";
    if (!keep && facts.plane) {
      $("axis").value = facts.plane.axis;
      setPosition(facts.plane.value);
    }
  }
  if (!keep) clearPlot();
  else if (page.plot) loadPlot();
  $("bed-panel").hidden = !facts.variables.some((v) => v.name === "P_g");
  if (!keep) {
    page.bed = null;
    bedDefaults();
  }
  if (!$("bed-panel").hidden) loadBed();
  if (facts.states < 1) {
    say("the run has no time states", true);
    return;
  }
  requestPicture();
  requestStats();
}

async function poll() {
  try {
    const answer = await (await get("/api/runs")).json();
    const mine = answer.runs[page.index];
    if (mine && page.run && mine.generation !== undefined && mine.generation !== page.run.generation)
      await openRun(page.index, true);
  } catch (e) {
    say("the server does not answer: " + e.message, true);
  }
}

// ---- controls ----

function updateComponent() {
  const v = page.run && variableOf($("var").value);
  const component = $("component");
  component.disabled = !(v && v.vector);
  if (component.disabled) component.value = "";
}

function updateTimeLabel() {
  const s = Number($("time").value);
  const times = page.run ? page.run.times : [];
  const t = times[s];
  $("time-label").textContent =
    page.run && page.run.states > 0
      ? stateText(s, page.run.states) + (t !== null && t !== undefined ? `, t = ${format(t)} s` : "")
      : "no time states";
}

function axisBounds() {
  const b = page.run && page.run.bounds;
  const a = "xyz".indexOf($("axis").value);
  return b ? b[a] : [0, 1];
}

function setPosition(value) {
  const [lo, hi] = axisBounds();
  const clamped = Math.min(hi, Math.max(lo, value));
  $("position-number").value = format(clamped);
  $("position").value = hi > lo ? Math.round(((clamped - lo) / (hi - lo)) * 1000) : 500;
}

function sliceParameter() {
  if (!page.run || page.run.planar) return "";
  const value = Number($("position-number").value);
  return `${$("axis").value}=${Number.isFinite(value) ? value : 0}`;
}

function rangeParameter() {
  if (document.querySelector("input[name=range]:checked").value !== "fixed") return "";
  const lo = Number($("range-min").value), hi = Number($("range-max").value);
  if ($("range-min").value === "" || $("range-max").value === "" || !(lo < hi)) return null;
  return `${lo}:${hi}`;
}

function pictureParameters() {
  const box = $("picture-box");
  const p = {
    run: page.index,
    var: $("var").value,
    time: $("time").value,
    colormap: $("colormap").value,
    width: Math.min(2000, Math.max(200, Math.floor(box.clientWidth / 10) * 10)),
    height: Math.min(2000, Math.max(300, window.innerHeight - 110)),
  };
  if ($("component").value) p.component = $("component").value;
  const plane = sliceParameter();
  if (plane) p.slice = plane;
  const range = rangeParameter();
  if (range) p.range = range;
  return range === null ? null : p;
}

// ---- the picture ----

async function requestPicture() {
  if (!page.run || page.run.states < 1) return;
  if (page.pictureBusy) {
    page.picturePending = true;
    return;
  }
  const params = pictureParameters();
  if (params === null) {
    say("a fixed range needs its lowest value below its highest", true);
    return;
  }
  page.pictureBusy = true;
  try {
    const response = await get("/api/slice", params);
    const frame = response.headers.get("X-Slice-Frame").split(" ").map(Number);
    const range = response.headers.get("X-Slice-Range").split(" ").map(Number);
    const axes = response.headers.get("X-Slice-Axes").split(" ");
    const unit = Number(response.headers.get("X-Slice-Unit"));
    const url = URL.createObjectURL(await response.blob());
    // Decoded aside first: the picture shown is swapped, never blank between two.
    const next = new Image();
    next.src = url;
    try {
      await next.decode();
    } catch (e) {
      URL.revokeObjectURL(url);
      throw new Error("the picture could not be shown");
    }
    const picture = $("picture");
    picture.src = url;
    if (page.pictureUrl) URL.revokeObjectURL(page.pictureUrl);
    page.pictureUrl = url;
    page.frame = {
      left: frame[0], top: frame[1], scale: frame[2], hMin: frame[3], vMax: frame[4], h: axes[0], v: axes[1],
      width: next.naturalWidth, height: next.naturalHeight,
    };
    page.shown = params;
    page.shownRange = range;
    if (!params.range) {
      $("range-min").value = format(range[0]);
      $("range-max").value = format(range[1]);
    }
    page.pictures += 1;
    picture.dataset.state = params.time;
    picture.dataset.variable = params.var;
    picture.dataset.slice = params.slice || "";
    picture.dataset.unit = unit;
    document.body.dataset.pictures = page.pictures;
    say("");
    // The cell under the pointer, read again in the picture shown.
    if (page.probeAt) probe(page.probeAt);
  } catch (e) {
    say(e.message, true);
    if (page.playing) stopPlaying();
  }
  page.pictureBusy = false;
  if (page.picturePending) {
    page.picturePending = false;
    requestPicture();
  } else if (page.playing) {
    setTimeout(step, 120);
  }
}

function step() {
  if (!page.playing) return;
  const time = $("time");
  if (Number(time.value) >= Number(time.max)) {
    stopPlaying();
    return;
  }
  time.value = Number(time.value) + 1;
  timeChanged();
}

function startPlaying() {
  const time = $("time");
  if (Number(time.value) >= Number(time.max)) time.value = 0;
  page.playing = true;
  $("play").textContent = "Pause";
  timeChanged();
}

function stopPlaying() {
  page.playing = false;
  $("play").textContent = "Play";
  requestStats();
}

function timeChanged() {
  updateTimeLabel();
  requestPicture();
  requestStats();
  drawPlot();
  drawBed();
}

// ---- the cell under the pointer ----

function planeAt(event) {
  const f = page.frame;
  const box = $("picture").getBoundingClientRect();
  if (!f || box.width === 0 || box.height === 0) return null;
  const px = ((event.clientX - box.left) * f.width) / box.width;
  const py = ((event.clientY - box.top) * f.height) / box.height;
  return { h: f.hMin + (px - f.left) / f.scale, v: f.vMax - (py - f.top) / f.scale };
}

async function cellAt(at) {
  const s = page.shown;
  const params = { run: page.index, h: at.h, v: at.v, var: s.var, time: s.time };
  if (s.slice) params.slice = s.slice;
  if (s.component) params.component = s.component;
  const cell = (await (await get("/api/cell", params)).json()).cell;
  if (cell) cell.state = s.time;
  return cell;
}

function describe(cell) {
  const p = cell.position;
  const name = page.shown.var + (page.shown.component ? ` ${page.shown.component}` : variableOf(page.shown.var).vector ? " magnitude" : "");
  const value = cell.block === "Walls" ? "none (a wall)" : format(cell.value) + (unitOf(page.shown.var) === " [-]" ? "" : unitOf(page.shown.var).replace(/[[\]]/g, ""));
  const t = page.run.times[Number(cell.state)];
  return (
    `I ${cell.I}  J ${cell.J}  K ${cell.K}   x ${format(p[0])}  y ${format(p[1])}  z ${format(p[2])}${lengthUnit()}` +
    `   flag ${cell.FLAG} (${cell.block})   ${name} ${value}   at t = ${format(t)} s, ${stateText(Number(cell.state), page.run.states)}`
  );
}

async function probe(at) {
  page.probeNext = at;
  if (page.probeBusy) return;
  page.probeBusy = true;
  while (page.probeNext) {
    const next = page.probeNext;
    page.probeNext = null;
    try {
      const cell = await cellAt(next);
      if (page.probeNext) continue;  // the pointer or the picture moved on meanwhile
      const p = $("probe");
      p.textContent = cell ? describe(cell) : "no cell here";
      p.classList.toggle("on", !!cell);
      p.dataset.state = cell ? cell.state : "";
    } catch (e) {
      say(e.message, true);
    }
  }
  page.probeBusy = false;
}

async function clicked(event) {
  const at = planeAt(event);
  if (!at || !page.shown) return;
  try {
    const cell = await cellAt(at);
    if (!cell) return;
    if (cell.block === "Walls") {
      say("a wall cell: it has no values to plot");
      return;
    }
    page.plot = {
      ijk: [cell.I, cell.J, cell.K],
      block: cell.block,
      entries: [{ variable: page.shown.var, component: page.shown.component || "" }],
      data: null,
    };
    await loadPlot();
  } catch (e) {
    say(e.message, true);
  }
}

// ---- the time series of a cell ----

function columnName(entry) {
  const v = variableOf(entry.variable);
  if (!v || !v.vector) return entry.variable;
  return entry.component ? `${entry.variable}_${entry.component.toUpperCase()}` : `${entry.variable}_magnitude`;
}

async function loadPlot() {
  const plot = page.plot;
  if (!plot) return;
  const params = new URLSearchParams({ run: page.index, cell: plot.ijk.join(",") });
  for (const name of new Set(plot.entries.map((e) => e.variable))) params.append("var", name);
  try {
    const answer = await (await get("/api/series?" + params.toString())).json();
    if (page.plot !== plot) return;
    plot.data = answer;
    $("plot-panel").hidden = false;
    $("plot-title").textContent = `Time series at I, J, K = ${plot.ijk.join(", ")} (${plot.block})`;
    drawPlot();
  } catch (e) {
    say(e.message, true);
  }
}

function clearPlot() {
  page.plot = null;
  $("plot-panel").hidden = true;
  delete document.body.dataset.plotLines;
}

// The power of ten of a step's last significant digit: 2 for 2500, -6 for 5e-6.
function stepExponent(step) {
  if (!(step > 0) || !Number.isFinite(step)) return 0;
  const top = Math.floor(Math.log10(step) + 1e-9);
  for (let e = top; e > top - 4; e--) {
    const scaled = step / Math.pow(10, e);
    if (Math.abs(scaled - Math.round(scaled)) <= 1e-6 * scaled) return e;
  }
  return top - 3;
}

// A tick's label down to its step's last digit: neighbouring ticks differ.
function tickLabel(t, step) {
  if (t === 0) return "0";
  const big = Math.max(Math.abs(t), Math.abs(step));
  if (big >= 1e7 || big < 1e-4) {
    let digits = Math.max(0, Math.min(15, Math.floor(Math.log10(Math.abs(t)) + 1e-12) - stepExponent(step)));
    let text = t.toExponential(digits);
    while (digits < 15 && !(Math.abs(Number(text) - t) <= 1e-6 * step)) text = t.toExponential(++digits);
    return text.replace(/\.?0+e/, "e").replace("e+", "e");
  }
  return t.toFixed(Math.max(0, Math.min(10, -stepExponent(step))));
}

// Round ticks inside [lo, hi], about `count` of them, and their step.
function niceTicks(lo, hi, count) {
  if (!(hi > lo)) return { values: [lo], step: Math.abs(lo) || 1 };
  const raw = (hi - lo) / count;
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw) || raw;
  const values = [];
  for (let n = Math.ceil(lo / step - 1e-9); n * step <= hi + step * 1e-9; n++) values.push(n === 0 ? 0 : n * step);
  return { values, step };
}

const kLineColours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd"];

function drawPlot() {
  const plot = page.plot;
  const canvas = $("plot");
  if (!plot || !plot.data || canvas.closest("section").hidden) return;
  const names = plot.data.names, columns = plot.data.columns;
  const lines = plot.entries
    .map((e) => ({ entry: e, column: names.indexOf(columnName(e)) }))
    .filter((l) => l.column > 0)
    .map((l) => ({ label: withSpecies(names[l.column], l.entry.variable), values: columns[l.column], variable: l.entry.variable }));
  drawTimeLines(canvas, columns[0], lines);
  document.body.dataset.plotLines = lines.length;
}

// Lines over time on a canvas: the first on the left axis, the second on
// the right one; a dashed line at the time state shown.
function drawTimeLines(canvas, times, lines) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = "12px 'DejaVu Sans', sans-serif";

  const margin = { left: 70, right: lines.length > 1 ? 70 : 20, top: 24, bottom: 40 };
  const w = width - margin.left - margin.right, h = height - margin.top - margin.bottom;
  const t0 = Math.min(...times), t1 = Math.max(...times);
  const X = (t) => margin.left + (t1 > t0 ? ((t - t0) / (t1 - t0)) * w : w / 2);

  g.strokeStyle = "#1d232a";
  g.fillStyle = "#1d232a";
  g.lineWidth = 1;
  g.strokeRect(margin.left, margin.top, w, h);
  g.textAlign = "center";
  g.textBaseline = "top";
  const timeTicks = niceTicks(t0, t1, 8);
  for (const t of timeTicks.values) {
    g.beginPath();
    g.moveTo(X(t), margin.top + h);
    g.lineTo(X(t), margin.top + h + 5);
    g.stroke();
    g.fillText(tickLabel(t, timeTicks.step), X(t), margin.top + h + 7);
  }
  g.fillText("time [s]", margin.left + w / 2, margin.top + h + 22);

  lines.forEach((line, n) => {
    const finite = line.values.filter((x) => x !== null && Number.isFinite(x));
    let lo = finite.length ? Math.min(...finite) : 0, hi = finite.length ? Math.max(...finite) : 1;
    if (hi === lo) {
      const pad = Math.abs(lo) > 0 ? Math.abs(lo) * 0.05 : 0.5;
      lo -= pad;
      hi += pad;
    }
    const Y = (v) => margin.top + h - ((v - lo) / (hi - lo)) * h;
    const colour = kLineColours[n % kLineColours.length];
    // The first line's axis on the left, the second's on the right.
    const right = n === 1;
    g.fillStyle = colour;
    g.strokeStyle = colour;
    g.textAlign = right ? "left" : "right";
    g.textBaseline = "middle";
    if (n < 2) {
      const ticks = niceTicks(lo, hi, 6);
      for (const v of ticks.values) {
        const x = right ? margin.left + w : margin.left;
        g.beginPath();
        g.moveTo(x, Y(v));
        g.lineTo(right ? x + 5 : x - 5, Y(v));
        g.stroke();
        g.fillText(tickLabel(v, ticks.step), right ? x + 7 : x - 7, Y(v));
      }
    }
    g.lineWidth = 1.8;
    g.beginPath();
    let drawing = false;
    line.values.forEach((v, i) => {
      if (v === null || !Number.isFinite(v)) {
        drawing = false;
        return;
      }
      if (drawing) g.lineTo(X(times[i]), Y(v));
      else g.moveTo(X(times[i]), Y(v));
      drawing = true;
    });
    g.stroke();
    g.lineWidth = 1;
    g.textAlign = "left";
    g.textBaseline = "alphabetic";
    const unit = unitOf(line.variable);
    g.fillText(line.label + unit + (n === 0 ? " (left axis)" : n === 1 ? " (right axis)" : ""), margin.left + 8 + n * 230, margin.top - 8);
  });

  // The time state shown.
  const t = page.run.times[Number($("time").value)];
  if (t !== null && t !== undefined) {
    g.strokeStyle = "#888";
    g.setLineDash([4, 4]);
    g.beginPath();
    g.moveTo(X(t), margin.top);
    g.lineTo(X(t), margin.top + h);
    g.stroke();
    g.setLineDash([]);
  }
}

// ---- the pressure drop between two heights and the bed height ----

function bedDefaults() {
  const bounds = page.run && page.run.bounds;
  if (!bounds) return;
  const [lo, hi] = bounds[1];
  // Round heights a little above the bottom and below the top.
  const round = (x) => String(Number(x.toPrecision(2)));
  $("bed-from").value = round(lo + 0.05 * (hi - lo));
  $("bed-to").value = round(lo + 0.8 * (hi - lo));
}

async function loadBed() {
  if (!page.run || page.run.states < 1) return;
  const from = $("bed-from").value, to = $("bed-to").value;
  if (from === "" || to === "") return;
  const asked = page.run;
  try {
    const answer = await (await get("/api/bed", { run: page.index, from, to })).json();
    if (page.run !== asked) return;
    page.bed = answer;
    drawBed();
  } catch (e) {
    say(e.message, true);
  }
}

function drawBed() {
  const answer = page.bed;
  if (!answer) return;
  const dp = answer.dp, bed = answer.bed;
  const unit = (t, name) => (t.units[name] ? ` [${t.units[name]}]` : "");
  drawTimeLines($("bed-plot"), dp.columns.time, [
    { label: "pressure drop" + unit(dp, "dp"), values: dp.columns.dp },
    { label: "bed height" + unit(bed, "height"), values: bed.columns.height },
  ]);
  const s = dp.summary, b = bed.summary;
  const weight = s.weight === null ? "weight unknown" : `weight ${format(s.weight)} ${s.weight_unit}, drop / weight ${format(s.drop_over_weight)}`;
  $("bed-summary").textContent =
    `${s.from} to ${s.to}: mean drop ${format(s.mean)} ${s.unit} (std ${format(s.std)}), ${weight}; ` +
    `bed height mean ${format(b.mean)} ${b.unit} (EP_g = ${b.threshold}), expansion ${format(b.expansion)}`;
  document.body.dataset.bedStates = dp.columns.time.length;
}

// ---- statistics of the state shown ----

function requestStats() {
  clearTimeout(page.statsTimer);
  if (page.playing || !page.run || page.run.states < 1) return;
  page.statsTimer = setTimeout(loadStats, 300);
}

async function loadStats() {
  const state = $("time").value;
  try {
    const answer = await (await get("/api/stats", { run: page.index, time: state })).json();
    if ($("time").value !== state) return;
    const body = $("stats").tBodies[0];
    body.replaceChildren();
    for (const row of answer.rows) {
      const tr = body.insertRow();
      for (const x of [withSpecies(row.variable, row.variable), row.unit || "", format(row.min), format(row.max), format(row.mean), format(row.volume_mean), row.nan_cells])
        tr.insertCell().textContent = x;
    }
    $("stats-title").textContent =
      `Statistics of the ${answer.block} cells at t = ${format(answer.time)} s (${stateText(answer.state, page.run.states)})`;
    document.body.dataset.statsState = answer.state;
  } catch (e) {
    say(e.message, true);
  }
}

// ---- wiring ----

function wire() {
  $("run").addEventListener("change", () => openRun(Number($("run").value), false));
  $("var").addEventListener("change", () => {
    updateComponent();
    // Another variable has other values: back to the range of those shown.
    document.querySelector("input[name=range][value=auto]").checked = true;
    requestPicture();
  });
  $("component").addEventListener("change", requestPicture);
  $("time").addEventListener("input", timeChanged);
  $("play").addEventListener("click", () => (page.playing ? stopPlaying() : startPlaying()));
  $("axis").addEventListener("change", () => {
    const [lo, hi] = axisBounds();
    const plane = page.run && page.run.plane;
    setPosition(plane && plane.axis === $("axis").value ? plane.value : (lo + hi) / 2);
    requestPicture();
  });
  $("position").addEventListener("input", () => {
    const [lo, hi] = axisBounds();
    $("position-number").value = format(lo + (Number($("position").value) / 1000) * (hi - lo));
    requestPicture();
  });
  $("position-number").addEventListener("change", () => {
    setPosition(Number($("position-number").value));
    requestPicture();
  });
  $("colormap").addEventListener("change", requestPicture);
  for (const radio of document.querySelectorAll("input[name=range]")) radio.addEventListener("change", requestPicture);
  $("range-min").addEventListener("change", () => rangeParameter() && requestPicture());
  $("range-max").addEventListener("change", () => rangeParameter() && requestPicture());
  $("hold").addEventListener("click", () => {
    if (!page.shownRange) return;
    $("range-min").value = format(page.shownRange[0]);
    $("range-max").value = format(page.shownRange[1]);
    document.querySelector("input[name=range][value=fixed]").checked = true;
    requestPicture();
  });
  const picture = $("picture");
  picture.addEventListener("pointermove", (event) => {
    const at = planeAt(event);
    page.probeAt = at;
    if (at && page.shown) probe(at);
  });
  picture.addEventListener("click", clicked);
  $("plot-add").addEventListener("change", () => {
    const name = $("plot-add").value;
    $("plot-add").value = "";
    if (!name || !page.plot) return;
    // A second variable beside the first, on its own axis.
    page.plot.entries = [page.plot.entries[0], { variable: name, component: "" }];
    loadPlot();
  });
  $("plot-clear").addEventListener("click", clearPlot);
  $("controls").addEventListener("submit", (event) => event.preventDefault());
  $("bed-controls").addEventListener("submit", (event) => {
    event.preventDefault();
    loadBed();
  });
  let resizing = null;
  window.addEventListener("resize", () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => {
      requestPicture();
      drawPlot();
      drawBed();
    }, 250);
  });
}

wire();
start();
