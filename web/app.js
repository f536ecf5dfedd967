// The demo page: sends each form to its handler and shows the reply.
"use strict";

document.getElementById("style-name").textContent = window.CGI_STYLE_NAME || "?";

// Texts of the error numbers the demonstration handlers answer with.
const PERMISSION_REFUSED = "44";

// The rule form's values that are not empty; "time groups" becomes the
// count "nr" and one "timeNNN" key per group.
function ruleFields(form) {
  const fields = [];
  for (const [name, value] of new FormData(form)) {
    if (value === "") continue;
    if (name === "time_groups") {
      const groups = value.split(/[\s,]+/).filter(Boolean);
      fields.push(["nr", String(groups.length)]);
      groups.forEach((g, i) => fields.push(["time" + String(i).padStart(3, "0"), g]));
    } else {
      fields.push([name, value]);
    }
  }
  return fields;
}

// Indents a JSON text without parsing it into objects, so that repeated
// members (the rule printers write some twice) and their order stay visible.
function indentJson(text) {
  let out = "", depth = 0, inString = false;
  const pad = () => "\n" + "  ".repeat(depth);
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      out += c;
      if (c === "\\") out += text[++i] ?? "";
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') { inString = true; out += c; }
    else if (c === "{" || c === "[") { depth++; out += c + pad(); }
    else if (c === "}" || c === "]") { depth--; out += pad() + c; }
    else if (c === ",") out += c + pad();
    else if (c === ":") out += ": ";
    else if (!/\s/.test(c)) out += c;
  }
  return out;
}

// A line that says what the reply means.
function verdict(status, text) {
  if (status !== 200) return { ok: false, text: "HTTP " + status };
  if (text.trim() === PERMISSION_REFUSED) {
    return { ok: false, text: "refused: error 44, no permission" };
  }
  let reply;
  try { reply = JSON.parse(text); } catch { return { ok: false, text: "not JSON" }; }
  if (reply.err_no !== undefined && reply.err_no !== "0") {
    return { ok: false, text: `error ${reply.err_no}: ${reply.err_msg ?? reply.err_des ?? ""}` };
  }
  if (reply.err_no === "0") return { ok: true, text: "done: " + (reply.err_msg || "SUCCESS") };
  return { ok: true, text: "OK" };
}

function show(box, request, status, text) {
  const v = verdict(status, text);
  box.hidden = false;
  box.replaceChildren();
  const head = document.createElement("p");
  head.className = "verdict " + (v.ok ? "ok" : "refused");
  head.textContent = v.text;
  const sent = document.createElement("p");
  sent.className = "sent";
  sent.textContent = request;
  const body = document.createElement("pre");
  body.className = "body";
  body.textContent = /^\s*[{[]/.test(text) ? indentJson(text) : text;
  box.append(head, sent, body);
}

// The box's data-state is "waiting" from the request until the reply is
// shown, then "done".
async function call(box, name, init, request) {
  box.dataset.state = "waiting";
  try {
    const response = await fetch("cgi-bin/" + name, init);
    show(box, request, response.status, await response.text());
  } catch (e) {
    show(box, request, 0, String(e));
  }
  box.dataset.state = "done";
}

document.getElementById("rule-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const fields = ruleFields(event.target);
  const asJson = document.getElementById("rule-json").checked;
  const body = asJson ? JSON.stringify(Object.fromEntries(fields))
                      : new URLSearchParams(fields).toString();
  const type = asJson ? "application/json" : "application/x-www-form-urlencoded";
  call(document.getElementById("rule-reply"), "rule_check.cgi",
       { method: "POST", headers: { "Content-Type": type }, body },
       `sent as ${asJson ? "JSON" : "URL-encoded pairs"}: ${body}`);
});

document.getElementById("whoami").addEventListener("click", () => {
  call(document.getElementById("user-reply"), "whoami.cgi", { method: "POST" }, "sent: nothing");
});

document.getElementById("style-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const file = document.getElementById("style-file").files[0];
  const box = document.getElementById("style-reply");
  await call(box, "set_style.cgi", { method: "POST", body: new FormData(event.target) },
             `sent: ${file.name}, ${file.size} bytes, as multipart/form-data`);
  if (box.querySelector(".verdict.ok")) {
    const reload = document.createElement("button");
    reload.type = "button";
    reload.id = "reload";
    reload.textContent = "Reload to see the new style";
    reload.addEventListener("click", () => location.reload());
    box.append(reload);
  }
});
