// Writes the element table of the program's 38 line icons from the icon
// package's node list. The build fails when an icon is missing or its
// elements differ in kind or number from what the program was drawn with:
// another version of the package must be checked by eye before it is used.
import { readFileSync, writeFileSync } from "node:fs";

const [nodesFile, version, output] = process.argv.slice(2);
const nodes = JSON.parse(readFileSync(nodesFile, "utf8"));

// Name, then the expected element kinds and counts, in the program's order.
const icons = [
  ["house", { path: 2 }],
  ["calendar-range", { rect: 1, path: 7 }],
  ["calendar", { path: 3, rect: 1 }],
  ["sunrise", { path: 8 }],
  ["school", { path: 5, circle: 1 }],
  ["file-text", { path: 5 }],
  ["folder-open", { path: 1 }],
  ["compass", { path: 1, circle: 1 }],
  ["target", { circle: 3 }],
  ["repeat", { path: 4 }],
  ["book-open", { path: 2 }],
  ["briefcase", { path: 1, rect: 1 }],
  ["messages-square", { path: 2 }],
  ["microscope", { path: 6 }],
  ["hand-coins", { path: 3, circle: 2 }],
  ["bell", { path: 2 }],
  ["receipt-text", { path: 4 }],
  ["plug", { path: 4 }],
  ["gift", { rect: 1, path: 3 }],
  ["credit-card", { rect: 1, line: 1 }],
  ["user", { path: 1, circle: 1 }],
  ["settings", { path: 1, circle: 1 }],
  ["lock", { rect: 1, path: 1 }],
  ["message-square", { path: 1 }],
  ["history", { path: 3 }],
  ["mail", { path: 1, rect: 1 }],
  ["arrow-left", { path: 2 }],
  ["arrow-right", { path: 2 }],
  ["sun", { circle: 1, path: 8 }],
  ["graduation-cap", { path: 3 }],
  ["shield", { path: 1 }],
  ["calendar-days", { path: 9, rect: 1 }],
  ["list-checks", { path: 5 }],
  ["notebook-pen", { path: 6 }],
  ["layers", { path: 3 }],
  ["square-pen", { path: 2 }],
  ["lightbulb", { path: 3 }],
  ["flask-conical", { path: 3 }],
];

const fail = (message) => {
  console.error(`line icons (package version ${version}): ${message}`);
  process.exit(1);
};

const num = (attrs, key, fallback) => {
  const text = attrs[key];
  if (text === undefined) {
    if (fallback === undefined) fail(`an element lacks "${key}"`);
    return fallback;
  }
  const value = Number(text);
  if (!Number.isFinite(value)) fail(`"${key}" is not a number: ${text}`);
  return value;
};
const cpp = (value) => {
  const text = String(value);
  return text.includes(".") || text.includes("e") ? text : `${text}.0`;
};
const points = (text) => {
  const values = text.trim().split(/[\s,]+/).map(Number);
  if (values.length % 2 || values.some((v) => !Number.isFinite(v))) fail(`bad points: ${text}`);
  const out = [];
  for (let i = 0; i < values.length; i += 2) out.push(`{${cpp(values[i])}, ${cpp(values[i + 1])}}`);
  return `{${out.join(", ")}}`;
};
const literal = (text) => {
  if (!/^[A-Za-z0-9 .,\-+]*$/.test(text)) fail(`unexpected characters in path data: ${text}`);
  return JSON.stringify(text);
};

const lines = [];
for (const [name, expected] of icons) {
  const elements = nodes[name];
  if (!Array.isArray(elements)) fail(`there is no icon "${name}"`);
  const counts = {};
  const entries = elements.map(([tag, attrs]) => {
    counts[tag] = (counts[tag] || 0) + 1;
    switch (tag) {
      case "path":
        return `E::path(${literal(attrs.d ?? "")})`;
      case "circle":
        return `E::circle(${cpp(num(attrs, "cx"))}, ${cpp(num(attrs, "cy"))}, ${cpp(num(attrs, "r"))})`;
      case "ellipse":
        return `E::ellipse(${cpp(num(attrs, "cx"))}, ${cpp(num(attrs, "cy"))}, ${cpp(num(attrs, "rx"))}, ${cpp(num(attrs, "ry"))})`;
      case "rect": {
        const rx = num(attrs, "rx", attrs.ry === undefined ? 0 : num(attrs, "ry"));
        const ry = num(attrs, "ry", rx);
        return `E::rect(${cpp(num(attrs, "x", 0))}, ${cpp(num(attrs, "y", 0))}, ${cpp(num(attrs, "width"))}, ${cpp(num(attrs, "height"))}, ${cpp(rx)}, ${cpp(ry)})`;
      }
      case "line":
        return `E::line(${cpp(num(attrs, "x1"))}, ${cpp(num(attrs, "y1"))}, ${cpp(num(attrs, "x2"))}, ${cpp(num(attrs, "y2"))})`;
      case "polyline":
        return `E::polyline(${points(attrs.points ?? "")})`;
      case "polygon":
        return `E::polygon(${points(attrs.points ?? "")})`;
      default:
        fail(`"${name}" has an element <${tag}> the program cannot draw`);
    }
  });
  const want = JSON.stringify(Object.entries(expected).sort());
  const got = JSON.stringify(Object.entries(counts).sort());
  if (want !== got) fail(`"${name}" has elements ${got}, expected ${want}`);
  lines.push(`    {${JSON.stringify(name)}, {\n        ${entries.join(",\n        ")}}},`);
}

writeFileSync(
  output,
  `// Generated at build time from the line-icon package, version ${version} (ISC licence).
// Do not edit: tools/lucide/generate.mjs writes it.
#include "OrvelCore/Shell/LucideGlyph.h"

namespace orvel::detail {

using E = LucideElement;

const std::array<LucideEntry, ${icons.length}> lucideTable{{
${lines.join("\n")}
}};

} // namespace orvel::detail
`
);
