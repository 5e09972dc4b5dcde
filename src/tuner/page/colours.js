// The tuner page's colour classes: the classes the finder has in force,
// their ranges editable, a class set from a clicked blob, and every blob
// the finder lists marked on the frame with its class's name. With no
// classes (the built-in green and red) none of it shows. Shares tuner.js's
// $, SVG, call, frame and clicked.
"use strict";

const colourSection = $("colours");
const blobMarks = $("blob-marks");
const RANGES = ["hue", "saturation", "value"];
const PALETTE = ["#ffd400", "#00e5ff", "#ff4fd8", "#7cff4f", "#ff8c1a", "#b28dff", "#ffffff", "#4f9dff"];
let classes = [];        // as the finder has them in force
let shownClasses = "";   // the JSON of those the table shows

function rangeCell(row, colour, range, i) {
  const input = document.createElement("input");
  input.type = "number";
  input.step = 1;
  input.min = 0;
  input.max = range === "hue" ? 179 : 255;
  input.value = colour[range][i];
  input.dataset.colour = colour.name;
  input.dataset.range = range;
  input.dataset.end = i;
  input.setAttribute("aria-label", `${colour.name} ${range} ${i ? "highest" : "lowest"}`);
  input.addEventListener("change", () => sendClass(colour.name));
  row.appendChild(input);
}

// The table is made again when the classes change, but not under an input
// being edited, unless `always` (the finder's answer to an edit).
function showClasses(list, always) {
  classes = list;
  const text = JSON.stringify(list);
  colourSection.hidden = list.length === 0;
  $("pick-colour-box").hidden = list.length === 0;
  if (!always && (text === shownClasses || colourSection.contains(document.activeElement))) return;
  shownClasses = text;
  const body = $("colour-table").querySelector("tbody");
  body.textContent = "";
  const select = $("pick-colour");
  const chosen = select.value;
  select.textContent = "";
  list.forEach((colour) => {
    const row = body.insertRow();
    row.insertCell().textContent = colour.name;
    for (const range of RANGES) {
      const cell = row.insertCell();
      rangeCell(cell, colour, range, 0);
      cell.append(" to ");
      rangeCell(cell, colour, range, 1);
    }
    select.add(new Option(colour.name, colour.name, false, colour.name === chosen));
  });
}

// The table's classes, each range as its two inputs hold it.
function tableClasses() {
  const edited = classes.map((colour) => ({ name: colour.name, hue: [...colour.hue],
                                            saturation: [...colour.saturation], value: [...colour.value] }));
  for (const input of $("colour-table").querySelectorAll("input")) {
    const colour = edited.find((c) => c.name === input.dataset.colour);
    // Text that is no whole number goes as it is, for the tuner to refuse.
    const number = input.value.trim() === "" ? NaN : Number(input.value);
    colour[input.dataset.range][input.dataset.end] = Number.isInteger(number) ? number : input.value;
  }
  return edited;
}

// A 503 is no refusal: a finder that did not answer in time may still
// take the change when it wakes.
function notAnswered(answer) {
  return answer.status === 503 ? "Not answered yet: " + answer.data.error : "";
}

// A change is sent as the one class it changes, so that another page's
// change of another class meanwhile stays: the finder takes it or keeps
// its own, and the table then shows what it holds.
async function sendClass(name) {
  const colour = tableClasses().find((c) => c.name === name);
  const answer = await call("POST", "colours", { colour });
  $("colours-error").textContent = answer.ok ? "" : notAnswered(answer) || "Refused: " + answer.data.error;
  if (answer.data.colours) showClasses(answer.data.colours, true);
}

// The pixel read: the class it belongs to is offered first.
frame.addEventListener("pixelread", (event) => {
  const holding = event.detail.colours || [];
  if (holding.length) $("pick-colour").value = holding[0];
});

$("pick-colour-button").addEventListener("click", async () => {
  const colour = $("pick-colour").value;
  if (!clicked || !colour) return;
  const at = `column ${clicked.column}, row ${clicked.row}`;
  $("message").textContent = `Taking ${at} for the colour class ${colour} ...`;
  const answer = await call("POST", "pick", { colour, column: clicked.column, row: clicked.row });
  if (answer.data.colours) showClasses(answer.data.colours, true);
  $("message").textContent = answer.ok
    ? `The colour class ${colour} now finds the blob at ${at}.`
    : notAnswered(answer) || `Cannot take it for the colour class ${colour}: ${answer.data.error}`;
});

function markBlobs(blobs) {
  blobMarks.textContent = "";
  // An svg element has no `hidden` property of its own: the attribute is set.
  const none = !blobs.length || !frame.naturalWidth;
  blobMarks.toggleAttribute("hidden", none);
  if (none) return;
  blobMarks.setAttribute("viewBox", `0 0 ${frame.naturalWidth} ${frame.naturalHeight}`);
  blobMarks.setAttribute("preserveAspectRatio", "none");
  for (const blob of blobs) {
    const index = classes.findIndex((c) => c.name === blob.colour);
    const colour = PALETTE[(index < 0 ? 0 : index) % PALETTE.length];
    const box = document.createElementNS(SVG, "rect");
    for (const [key, value] of Object.entries({ x: blob.x, y: blob.y, width: blob.width, height: blob.height }))
      box.setAttribute(key, value);
    box.setAttribute("stroke", colour);
    const label = document.createElementNS(SVG, "text");
    label.setAttribute("x", blob.x);
    label.setAttribute("y", Math.max(12, blob.y - 4));
    label.setAttribute("fill", colour);
    label.classList.add("blob-label");
    label.textContent = blob.colour;
    blobMarks.append(box, label);
  }
}

// The classes from what the tuner last heard (it asks the finder nothing
// for them); the blobs only while there are classes, since the finder lists
// them for a listener alone.
let colourTimer = null;
async function pollColours() {
  clearTimeout(colourTimer);
  if (document.visibilityState === "hidden") return;
  try {
    const answer = await call("GET", "colours");
    if (answer.ok) showClasses(answer.data.colours);
    const blobs = classes.length ? await call("GET", "blobs") : null;
    markBlobs(blobs && blobs.ok ? blobs.data.blobs : []);
  } catch (e) {
    markBlobs([]);
  }
  colourTimer = setTimeout(pollColours, classes.length ? 200 : 1000);
}
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState !== "hidden") pollColours();
});
pollColours();
