// The student's Canvas site, read through its REST API with the student's own
// Canvas session (cookies), as the Canvas web pages themselves do.

export class CanvasError extends Error {
  constructor(message, reason) {
    super(message);
    this.name = "CanvasError";
    this.reason = reason; // "canvas_signed_out" | "canvas_unreachable" | "canvas_error"
  }
}

const signedOut = "Sign in to Canvas so Orvel can keep your courses up to date.";
const unreachable = "Orvel couldn't reach your Canvas site. Check your connection and try again.";

// Canvas prefixes JSON answers to cookie-authenticated requests with this
// guard against JSON hijacking.
const jsonGuard = "while(1);";

function nextLink(header) {
  if (!header) return null;
  for (const part of header.split(",")) {
    const match = part.match(/<([^>]+)>\s*;\s*rel="?next"?/);
    if (match) return match[1];
  }
  return null;
}

async function getJSON(url) {
  let response;
  try {
    response = await fetch(url, {
      credentials: "include",
      headers: { Accept: "application/json" },
      redirect: "follow",
    });
  } catch (e) {
    throw new CanvasError(unreachable, "canvas_unreachable");
  }
  // Without a Canvas session the API answers 401, or sends the browser to the
  // login page.
  const landed = new URL(response.url || url).pathname;
  if (response.status === 401 || response.status === 403 || landed === "/login" || landed.startsWith("/login/")) {
    throw new CanvasError(signedOut, "canvas_signed_out");
  }
  if (!response.ok) {
    throw new CanvasError("Your Canvas site answered with an error (" + response.status + ").", "canvas_error");
  }
  let text = await response.text();
  if (text.startsWith(jsonGuard)) text = text.slice(jsonGuard.length);
  try {
    return { body: JSON.parse(text), next: nextLink(response.headers.get("Link")) };
  } catch (e) {
    throw new CanvasError("Your Canvas site sent something Orvel couldn't read.", "canvas_error");
  }
}

// The signed-in Canvas user: {id, name}.
export async function currentUser(origin) {
  const { body } = await getJSON(origin + "/api/v1/users/self");
  if (!body || typeof body !== "object" || body.id === undefined) {
    throw new CanvasError(signedOut, "canvas_signed_out");
  }
  return { id: String(body.id), name: typeof body.name === "string" ? body.name : "" };
}

// Follows the API's pages, up to a limit, and collects the array items.
async function getAll(url, origin, pageLimit = 5) {
  const items = [];
  for (let page = 0; url && page < pageLimit; page += 1) {
    const { body, next } = await getJSON(url);
    if (Array.isArray(body)) items.push(...body);
    // Only pages of the same Canvas site are followed.
    url = next && next.startsWith(origin + "/") ? next : null;
  }
  return items;
}

export async function activeCourses(origin) {
  const list = await getAll(origin + "/api/v1/courses?enrollment_state=active&per_page=50", origin);
  return list
    .filter((c) => c && typeof c === "object" && c.id !== undefined)
    .map((c) => ({ id: String(c.id), name: typeof c.name === "string" ? c.name : "", code: typeof c.course_code === "string" ? c.course_code : "" }));
}

// Items due from a day ago to two weeks ahead, from the student's planner.
export async function dueItems(origin, now = Date.now()) {
  const start = new Date(now - 24 * 3600 * 1000).toISOString();
  const end = new Date(now + 14 * 24 * 3600 * 1000).toISOString();
  const query = "start_date=" + encodeURIComponent(start) + "&end_date=" + encodeURIComponent(end) + "&per_page=100";
  const list = await getAll(origin + "/api/v1/planner/items?" + query, origin);
  const items = [];
  for (const entry of list) {
    if (!entry || typeof entry !== "object") continue;
    const plannable = entry.plannable || {};
    const dueText = plannable.due_at || plannable.todo_date || entry.plannable_date;
    const dueAt = Date.parse(dueText);
    if (!Number.isFinite(dueAt)) continue;
    const override = entry.planner_override || {};
    const submissions = entry.submissions || {};
    items.push({
      id: String(entry.plannable_type || "item") + ":" + String(entry.plannable_id),
      title: typeof plannable.title === "string" ? plannable.title : typeof plannable.name === "string" ? plannable.name : "Untitled",
      course: typeof entry.context_name === "string" ? entry.context_name : "",
      dueAt,
      done: override.marked_complete === true || submissions.submitted === true,
      url: typeof entry.html_url === "string" && entry.html_url.startsWith("/") ? origin + entry.html_url : origin,
    });
  }
  items.sort((a, b) => a.dueAt - b.dueAt);
  return items;
}
