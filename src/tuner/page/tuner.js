// The tuner's page: the finder's frame and reports, a control for each
// live-tunable setting, a pixel read by a click or the keyboard, Save, and
// the floor: its plan from above and its measuring by spots. Every address
// is relative, so that the page works behind a reverse proxy's path.
"use strict";

const $ = (id) => document.getElementById(id);
const SVG = "http://www.w3.org/2000/svg";
const frame = $("frame");
const form = $("settings");
let clicked = null;  // {column, row} of the last click in camera pixels

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let data = {};
  try { data = await response.json(); } catch (e) { data = { error: response.statusText }; }
  return { ok: response.ok, status: response.status, data };
}

function showSettings(settings) {
  for (const [name, value] of Object.entries(settings)) {
    const input = form.elements[name];
    if (!input || input === document.activeElement && input.type !== "range") continue;
    input.value = value;
    const output = input.parentElement.querySelector("output");
    if (output) output.textContent = value;
  }
}

// The controls' limits come from the tuner, which has them from the
// finder's table of settings.
async function loadLimits() {
  const answer = await call("GET", "settings/limits");
  if (!answer.ok) return;
  for (const [name, limits] of Object.entries(answer.data)) {
    const input = form.elements[name];
    if (!input) continue;
    if (limits.min !== undefined) input.min = limits.min;
    if (limits.max !== undefined) input.max = limits.max;
    input.title = limits.description;
  }
}

async function loadSettings() {
  const answer = await call("GET", "settings");
  if (answer.ok) showSettings(answer.data);
  return answer.ok;
}

// What a control holds, as the tuner takes it: a whole number, or a number
// where "inf" (or "-inf") stands for an infinite one, which JSON has no
// number for. Text that is neither goes as it is, for the tuner to refuse
// with its reason.
function settingValue(input) {
  if (input.dataset.kind !== "double") return parseInt(input.value, 10);
  const text = input.value.trim();
  const infinite = /^([+-]?)(inf|infinity)$/i.exec(text);
  if (infinite) return infinite[1] === "-" ? "-inf" : "inf";
  return text !== "" && Number.isFinite(Number(text)) ? Number(text) : text;
}

// A change is sent as the control leaves it; the controls then show what
// the finder holds, whether it took the change or refused it. A 503 is no
// refusal: a finder that did not answer in time may still make the change
// when it wakes, and the controls show it once it announces it.
async function sendSetting(input) {
  const value = settingValue(input);
  const answer = await call("POST", "settings", { [input.name]: value });
  const refusal = answer.status === 503 ? "Not answered yet: " : "Refused: ";
  $("settings-error").textContent = answer.ok ? "" : refusal + answer.data.error;
  if (answer.data && answer.data.settings) showSettings(answer.data.settings);
  else if (answer.ok) showSettings(answer.data);
  else await loadSettings();
}

for (const input of form.querySelectorAll("input")) {
  input.addEventListener("input", () => {
    const output = input.parentElement.querySelector("output");
    if (output) output.textContent = input.value;
  });
  input.addEventListener("change", () => sendSetting(input));
}
form.addEventListener("submit", (event) => event.preventDefault());

for (const radio of document.querySelectorAll("input[name=view]")) {
  radio.addEventListener("change", () => { frame.src = "stream/" + radio.value; });
}

async function readPixel(column, row) {
  clicked = { column, row };
  $("pixel").hidden = false;
  $("pixel-text").textContent = `column ${column}, row ${row}: reading ...`;
  const answer = await call("GET", `pixel?column=${column}&row=${row}`);
  $("pixel-text").textContent = answer.ok
    ? `column ${column}, row ${row}: hue ${answer.data.hue}, saturation ${answer.data.saturation}, value ${answer.data.value}`
    : `column ${column}, row ${row}: ${answer.data.error}`;
  if (answer.ok) frame.dispatchEvent(new CustomEvent("pixelread", { detail: answer.data }));
}

frame.addEventListener("click", (event) => {
  if (!frame.naturalWidth) return;
  const box = frame.getBoundingClientRect();
  readPixel(Math.floor((event.clientX - box.left) * frame.naturalWidth / box.width),
            Math.floor((event.clientY - box.top) * frame.naturalHeight / box.height));
});

// The keyboard's way to a pixel: the arrows move from the last one (the
// middle at first), Enter or Space reads it.
let cursor = null;
frame.addEventListener("keydown", (event) => {
  if (!frame.naturalWidth) return;
  const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  cursor = cursor || clicked || { column: frame.naturalWidth >> 1, row: frame.naturalHeight >> 1 };
  if (moves[event.key]) {
    const step = event.shiftKey ? 10 : 1;
    cursor = {
      column: Math.min(frame.naturalWidth - 1, Math.max(0, cursor.column + step * moves[event.key][0])),
      row: Math.min(frame.naturalHeight - 1, Math.max(0, cursor.row + step * moves[event.key][1])),
    };
    $("pixel").hidden = false;
    $("pixel-text").textContent = `column ${cursor.column}, row ${cursor.row}: Enter reads it`;
  } else if (event.key === "Enter" || event.key === " ") {
    readPixel(cursor.column, cursor.row);
  } else {
    return;
  }
  event.preventDefault();
});

async function pick(marker) {
  if (!clicked) return;
  $("message").textContent = `Taking column ${clicked.column}, row ${clicked.row} as the ${marker} marker ...`;
  const answer = await call("POST", "pick", { marker, column: clicked.column, row: clicked.row });
  if (answer.ok) {
    showSettings(answer.data);
    $("message").textContent = `The ${marker} marker is now the blob at column ${clicked.column}, row ${clicked.row}.`;
  } else {
    $("message").textContent = `Cannot take it as the ${marker} marker: ${answer.data.error}`;
  }
}
$("pick-green").addEventListener("click", () => pick("green"));
$("pick-red").addEventListener("click", () => pick("red"));

$("save").addEventListener("click", async () => {
  const answer = await call("POST", "save");
  $("saved").textContent = answer.ok ? "Saved to " + answer.data.saved : "Not saved: " + answer.data.error;
});

function showMarker(id, marker) {
  const cells = $(id).querySelectorAll("td");
  cells[0].textContent = marker.found ? "yes" : "no";
  cells[1].textContent = marker.found ? marker.x : "-";
  cells[2].textContent = marker.found ? marker.y : "-";
  cells[3].textContent = marker.found ? marker.area : "-";
}

// The floor's markers as the floor report gives them; none while the
// finder sends robots alone.
function floorMarkers(floor) {
  return floor.on ? [[floor.green, "#1e9e3a"], [floor.red, "#d62b2b"]] : [];
}

// The robots the plan draws: those placed in the floor report's frame.
function plannedRobots(floor) {
  const robots = floor.robots;
  if (!robots || floor.on && robots.frame_id !== floor.frame_id) return [];
  return robots.tracked;
}

// The floor from above: x forward up the canvas, y left to its left, a
// grid of 0.5 m, the frame's origin and axes, what the camera sees of the
// floor, both markers and the pair's heading, and every tracked robot.
function drawPlan(floor) {
  const canvas = $("plan");
  const g = canvas.getContext("2d");
  g.clearRect(0, 0, canvas.width, canvas.height);
  const points = [[0, 0]];
  for (const [m] of floorMarkers(floor)) if (m.found) points.push([m.x, m.y]);
  for (const robot of plannedRobots(floor)) points.push([robot.x, robot.y]);
  // The outline runs to the horizon: the plan shows its near part, to 4 m.
  for (const p of floor.outline || []) if (Math.hypot(p[0], p[1]) <= 4) points.push(p);
  const xs = points.map((p) => p[0]), ys = points.map((p) => p[1]);
  const [xMin, xMax] = [Math.min(...xs) - 0.3, Math.max(...xs) + 0.3];
  const [yMin, yMax] = [Math.min(...ys) - 0.3, Math.max(...ys) + 0.3];
  const scale = Math.min(canvas.height / (xMax - xMin), canvas.width / (yMax - yMin));
  const at = (x, y) => [canvas.width / 2 - (y - (yMin + yMax) / 2) * scale,
                        canvas.height / 2 - (x - (xMin + xMax) / 2) * scale];
  g.strokeStyle = "#ddd";
  g.lineWidth = 1;
  for (let x = Math.ceil(xMin * 2) / 2; x <= xMax; x += 0.5) {
    g.beginPath(); g.moveTo(...at(x, yMin)); g.lineTo(...at(x, yMax)); g.stroke();
  }
  for (let y = Math.ceil(yMin * 2) / 2; y <= yMax; y += 0.5) {
    g.beginPath(); g.moveTo(...at(xMin, y)); g.lineTo(...at(xMax, y)); g.stroke();
  }
  if (floor.outline && floor.outline.length > 2) {
    g.fillStyle = "rgba(80, 120, 200, 0.12)";
    g.beginPath();
    floor.outline.forEach((p, i) => (i ? g.lineTo(...at(p[0], p[1])) : g.moveTo(...at(p[0], p[1]))));
    g.closePath();
    g.fill();
  }
  g.lineWidth = 2;
  for (const [dx, dy, colour] of [[0.3, 0, "#c0392b"], [0, 0.3, "#27ae60"]]) {
    g.strokeStyle = colour;
    g.beginPath(); g.moveTo(...at(0, 0)); g.lineTo(...at(dx, dy)); g.stroke();
  }
  for (const [m, colour] of floorMarkers(floor)) {
    if (!m.found) continue;
    g.fillStyle = colour;
    g.beginPath(); g.arc(...at(m.x, m.y), 7, 0, 2 * Math.PI); g.fill();
  }
  if (floor.pose_found) {
    const p = floor.pose, tip = [p.x + 0.25 * Math.cos(p.theta), p.y + 0.25 * Math.sin(p.theta)];
    g.strokeStyle = "#222";
    g.beginPath(); g.moveTo(...at(p.x, p.y)); g.lineTo(...at(...tip)); g.stroke();
    g.beginPath(); g.arc(...at(...tip), 3, 0, 2 * Math.PI); g.stroke();
  }
  markRobots(plannedRobots(floor), at);
}

function svgElement(name, attributes) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  return element;
}

// Each robot over the plan, in the canvas's pixels (`at`): a dot at its
// place, a line 0.2 m along its heading, and its name; a coasting one
// (its track predicted, not measured this frame) hollow and dashed.
function markRobots(robots, at) {
  const marks = $("robot-marks");
  marks.textContent = "";
  // An svg element has no `hidden` property of its own: the attribute is set.
  marks.toggleAttribute("hidden", robots.length === 0);
  for (const robot of robots) {
    const [x, y] = at(robot.x, robot.y);
    const [tipX, tipY] = at(robot.x + 0.2 * Math.cos(robot.theta), robot.y + 0.2 * Math.sin(robot.theta));
    const mark = svgElement("g", { class: robot.coasting ? "robot coasting" : "robot" });
    const state = robot.coasting ? ", coasting" : "";
    mark.setAttribute("aria-label", `${robot.name} at (${robot.x.toFixed(2)}, ${robot.y.toFixed(2)}) m, ` +
                      `heading ${(robot.theta * 180 / Math.PI).toFixed(0)}°${state}`);
    const label = svgElement("text", { x: x + 8, y: y - 8 });
    label.textContent = robot.name;
    mark.append(svgElement("line", { x1: x, y1: y, x2: tipX, y2: tipY }),
                svgElement("circle", { cx: x, cy: y, r: 5 }), label);
    marks.append(mark);
  }
}

function describePlace(name, m) {
  return m.found ? `${name} (${m.x.toFixed(2)}, ${m.y.toFixed(2)}) m` : `${name}: ${m.why_not}`;
}

async function pollFloor() {
  const size = frame.naturalWidth ? `?width=${frame.naturalWidth}&height=${frame.naturalHeight}` : "";
  const answer = await call("GET", "floor" + size);
  // The plan shows while the finder places its markers or its robots.
  const on = answer.ok && (answer.data.on || answer.data.robots !== undefined);
  $("floor-off").hidden = on;
  $("plan").hidden = !on;
  if (!on) {
    $("floor-text").textContent = "";
    $("robot-marks").toggleAttribute("hidden", true);
    return;
  }
  const floor = answer.data;
  drawPlan(floor);
  const robots = describeRobots(floor);
  $("floor-text").textContent = floor.on ? describeMarkers(floor) + (robots && " · " + robots)
                                         : `in ${floor.robots.frame_id}: ${robots}`;
}

function describeMarkers(floor) {
  const heading = floor.pose_found ? ` · heading ${(floor.pose.theta * 180 / Math.PI).toFixed(1)}°` : "";
  return `in ${floor.frame_id}: ${describePlace("green", floor.green)} · ${describePlace("red", floor.red)}${heading}`;
}

// How many robots are tracked, coasting ones among them; "" without robots.
function describeRobots(floor) {
  const robots = floor.robots;
  if (!robots) return "";
  if (floor.on && robots.frame_id !== floor.frame_id) return `robots in ${robots.frame_id}, not drawn`;
  const coasting = robots.tracked.filter((robot) => robot.coasting).length;
  return `${robots.tracked.length} robots tracked` + (coasting ? `, ${coasting} coasting` : "");
}

function showSpots(data) {
  const body = $("spots").querySelector("tbody");
  body.textContent = "";
  const fit = data.fit;
  data.spots.forEach((spot, i) => {
    const row = body.insertRow();
    let error = fit.found ? fit.errors_cm[i].toFixed(1) + (fit.outliers[i] ? " (does not fit)" : "") : "-";
    // The finder's own floor (a calibrated camera) checked against the tape.
    if (spot.finder_error_cm !== undefined) error += ` · finder ${spot.finder_error_cm.toFixed(1)}`;
    for (const text of [i, spot.marker, spot.x, spot.y, error]) row.insertCell().textContent = text;
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "Remove";
    remove.setAttribute("aria-label", `Remove spot ${i}`);
    remove.addEventListener("click", async () => {
      const answer = await call("DELETE", `floor/spots/${i}`);
      if (answer.ok) showSpots(answer.data);
    });
    row.insertCell().appendChild(remove);
  });
  $("fit-text").textContent = fit.found
    ? `The spots fit a floor within ${fit.largest_cm.toFixed(1)} cm at most.`
    : fit.why;
}

$("spot-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const marker = document.querySelector("input[name=spot-marker]:checked").value;
  const x = parseFloat($("spot-x").value), y = parseFloat($("spot-y").value);
  $("floor-message").textContent = `Measuring the ${marker} marker at (${x}, ${y}) m ...`;
  const answer = await call("POST", "floor/spots", { marker, x, y });
  if (answer.ok) {
    showSpots(answer.data);
    $("floor-message").textContent = `Spot added: the ${marker} marker at (${x}, ${y}) m.`;
  } else {
    $("floor-message").textContent = "Not added: " + answer.data.error;
  }
});

$("use-floor").addEventListener("click", async () => {
  const frameName = $("floor-frame").value.trim();
  const answer = await call("POST", "floor/use", frameName ? { floor_frame: frameName } : {});
  $("floor-message").textContent = answer.ok
    ? `The finder places the markers through these spots now (largest error ${answer.data.largest_cm.toFixed(1)} cm). Save keeps it.`
    : "Not used: " + answer.data.error;
});

// The finder may stop and come back: the page says it waits, and picks up
// its values and frames again when it is back. While the page is hidden it
// asks nothing and lets the stream go.
let wasPresent = null;  // not yet known
let polls = 0;
let timer = null;
function schedule(milliseconds) {
  clearTimeout(timer);
  timer = setTimeout(poll, milliseconds);
}
async function poll() {
  if (document.visibilityState === "hidden") return;
  try {
    const status = await call("GET", "status");
    const present = status.ok && status.data.present;
    const state = $("finder-state");
    state.textContent = present ? `finder ${status.data.finder}` : `waiting for the finder ${status.data.finder || ""} ...`;
    state.classList.toggle("waiting", !present);
    $("report-rate").textContent = status.ok ? status.data.reports_per_second.toFixed(1) : "0";
    if (present && wasPresent !== true) {
      // Back after being away: its stream starts again too.
      if (await loadSettings() && wasPresent === false) frame.src = frame.src.split("?")[0] + "?" + Date.now();
    } else if (present && ++polls % 4 === 0) {
      // Changes made elsewhere (another page, dynparam) show here too.
      await loadSettings();
    }
    wasPresent = present;
    const report = await call("GET", "report");
    if (report.ok) {
      showMarker("report-green", report.data.green);
      showMarker("report-red", report.data.red);
      $("report-age").textContent = `${Math.max(0, Math.round(report.data.age_ms))} ms old`;
    }
    await pollFloor();
  } catch (e) {
    $("finder-state").textContent = "the tuner does not answer";
    $("finder-state").classList.add("waiting");
  }
  schedule(500);
}

let streaming = null;
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") {
    streaming = frame.src;
    frame.removeAttribute("src");
  } else {
    if (streaming) frame.src = streaming;
    schedule(0);
  }
});

loadLimits().then(async () => {
  const spots = await call("GET", "floor/spots");
  if (spots.ok) showSpots(spots.data);
  schedule(0);
});
