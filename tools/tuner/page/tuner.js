// The tuner's page: the finder's frame and reports, a control for each
// live-tunable setting, a pixel read by a click, and Save.
"use strict";

const $ = (id) => document.getElementById(id);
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
    if (!input || input === document.activeElement && input.type === "number") continue;
    input.value = value;
    const output = input.parentElement.querySelector("output");
    if (output) output.textContent = value;
  }
}

// The controls' limits come from the tuner, which has them from the
// finder's table of settings.
async function loadLimits() {
  const answer = await call("GET", "/settings/limits");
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
  const answer = await call("GET", "/settings");
  if (answer.ok) showSettings(answer.data);
  return answer.ok;
}

// A change is sent as the control leaves it; the controls then show what
// the finder holds, whether it took the change or refused it.
async function sendSetting(input) {
  const value = input.type === "range" || input.step === "1" ? parseInt(input.value, 10) : parseFloat(input.value);
  const answer = await call("POST", "/settings", { [input.name]: value });
  $("settings-error").textContent = answer.ok ? "" : "Refused: " + answer.data.error;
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
  radio.addEventListener("change", () => { frame.src = "/stream/" + radio.value; });
}

frame.addEventListener("click", async (event) => {
  if (!frame.naturalWidth) return;
  const box = frame.getBoundingClientRect();
  const column = Math.floor((event.clientX - box.left) * frame.naturalWidth / box.width);
  const row = Math.floor((event.clientY - box.top) * frame.naturalHeight / box.height);
  clicked = { column, row };
  $("pixel").hidden = false;
  $("pixel-text").textContent = `column ${column}, row ${row}: reading ...`;
  const answer = await call("GET", `/pixel?column=${column}&row=${row}`);
  $("pixel-text").textContent = answer.ok
    ? `column ${column}, row ${row}: hue ${answer.data.hue}, saturation ${answer.data.saturation}, value ${answer.data.value}`
    : `column ${column}, row ${row}: ${answer.data.error}`;
});

async function pick(marker) {
  if (!clicked) return;
  $("message").textContent = `Taking column ${clicked.column}, row ${clicked.row} as the ${marker} marker ...`;
  const answer = await call("POST", "/pick", { marker, column: clicked.column, row: clicked.row });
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
  const answer = await call("POST", "/save");
  $("saved").textContent = answer.ok ? "Saved to " + answer.data.saved : "Not saved: " + answer.data.error;
});

function showMarker(id, marker) {
  const cells = $(id).querySelectorAll("td");
  cells[0].textContent = marker.found ? "yes" : "no";
  cells[1].textContent = marker.found ? marker.x : "-";
  cells[2].textContent = marker.found ? marker.y : "-";
  cells[3].textContent = marker.found ? marker.area : "-";
}

// The finder may stop and come back: the page says it waits, and picks up
// its values and frames again when it is back.
let wasPresent = false;
async function poll() {
  try {
    const status = await call("GET", "/status");
    const present = status.ok && status.data.present;
    const state = $("finder-state");
    state.textContent = present ? `finder ${status.data.finder}` : `waiting for the finder ${status.data.finder || ""} ...`;
    state.classList.toggle("waiting", !present);
    $("report-rate").textContent = status.ok ? status.data.reports_per_second.toFixed(1) : "0";
    if (present && !wasPresent && await loadSettings()) {
      frame.src = frame.src.split("?")[0] + "?" + Date.now();
    }
    wasPresent = present;
    const report = await call("GET", "/report");
    if (report.ok) {
      showMarker("report-green", report.data.green);
      showMarker("report-red", report.data.red);
      $("report-stamp").textContent = report.data.stamp.toFixed(3);
    }
  } catch (e) {
    $("finder-state").textContent = "the tuner does not answer";
    $("finder-state").classList.add("waiting");
  }
  setTimeout(poll, 500);
}
loadLimits().then(poll);
