// The demo page: sends each form to its handler and shows the reply.
"use strict";

document.getElementById("style-name").textContent = window.CGI_STYLE_NAME || "?";

// Texts of the error numbers the demonstration handlers answer with.
const PERMISSION_REFUSED = "44";

// What each rule codec reads, in the order rule_check.cgi runs them: the
// fieldset it fills, what chooses its mode, and for each error number it can
// give, the fields of each mode that the number points to ("*": any mode).
const TIMES = ["start_hour", "end_hour", "start_minute", "end_minute"];
const SOURCE_HOSTS = { "1/host": ["lan_host_ip", "lan_host_mask"],
                       "1/sub_host": ["lan_host_ip", "lan_host_mask"],
                       "1/ip_host": ["lan_host_ip", "lan_host_mask"] };
const DESTINATION_HOSTS = { host: ["wan_host_ip", "wan_host_mask"],
                            sub_host: ["wan_host_ip", "wan_host_mask"],
                            ip_host: ["wan_host_ip", "wan_host_mask"] };
const RULE_CODECS = [
  { section: "rule-ports", mode: () => "*",
    needs: { 13: { "*": ["protocol", "start_port", "end_port", "src_start_port", "src_end_port"] } } },
  { section: "rule-schedule", mode: (v) => v.timer_enable,
    needs: { 1: { 1: ["timer_day"] },
             2: { 1: TIMES, 2: ["time_groups"] },
             18: { 1: TIMES, 2: ["time_groups"] } } },
  { section: "rule-source",
    mode: (v) => (v.user_type === "1" ? "1/" + v.lan_host_flag : "groups"),
    needs: { 2: { groups: ["ugid"] }, 3: SOURCE_HOSTS } },
  { section: "rule-destination", mode: (v) => v.wan_host_flag,
    needs: { 2: { dns: ["dns_txt"], dns_group: ["grp_name"] }, 3: DESTINATION_HOSTS } },
  { section: "rule-charge", mode: (v) => v.charge_mode,
    needs: { 2: { 1: ["charge_year", "charge_month", "charge_day"],
                  2: ["charge_hour", "charge_min"], 3: ["charge_flow"] } } },
];

// Numbers read the way the codecs read them: leading blanks and a sign, then
// digits; no digits read as 0.
const number = (text) => parseInt(text, 10) || 0;
const port = (text) => number(text) & 0xffff;
const groupIds = (text) => text.split(/[\s,]+/).filter(Boolean);
const isAddress = (text) => /^\d{1,3}(\.\d{1,3}){3}$/.test(text) &&
                            text.split(".").every((part) => Number(part) <= 255);
// An empty value, or one with a character the module refuses, reaches the
// codecs as no value at all.
const absent = (text) => text === "" || /[<>'"\\]/.test(text);

// Of the fields an error number points to, which look like its cause, given
// what the form holds; the codec that gave the number is the first whose
// fields have such a one.
const LOOKS_WRONG = {
  1: (name, v) => v[name].split(/\s+/).filter(Boolean).slice(0, 7).some((d) => number(d) < 1 || number(d) > 7),
  2: (name, v) => absent(v[name]),
  3: (name, v) => absent(v[name]) || !isAddress(v[name]),
  13: (name, v) => {
    if (name === "protocol") return v.protocol === "";
    // A port range fills a 0 from its other end; a source range only a missing one.
    if (name.startsWith("src_")) {
      return !absent(v.src_start_port) && !absent(v.src_end_port) &&
             port(v.src_end_port) < port(v.src_start_port);
    }
    const [start, end] = [port(v.start_port), port(v.end_port)];
    return start !== 0 && end !== 0 && end < start;
  },
  18: (name, v) => {
    if (name === "time_groups") return groupIds(v[name]).some((g) => number(g) < 0 || number(g) > 255);
    return (number(v[name]) & 0xff) >= (name.endsWith("hour") ? 24 : 60);
  },
};

// What the codecs need of the fields an error number points to.
const NEEDS = {
  1: "Days are numbers from 1 to 7, separated by spaces.",
  2: "A value is needed there for the choice made in this group.",
  3: "IPv4 addresses (a.b.c.d) are needed there; a source range must not end below its start.",
  13: "A protocol must be chosen; a range must not end below its start.",
  18: "Hours go from 0 to 23, minutes from 0 to 59, group ids from 0 to 255.",
};

// The fieldset and the fields that a refusal of the rule form points to, or
// null when no codec gives that number for what the form holds.
function refusedFields(errNo, values) {
  let fallback = null;
  for (const codec of RULE_CODECS) {
    const byMode = codec.needs[errNo];
    const fields = byMode && (byMode[codec.mode(values)] ?? byMode["*"]);
    if (!fields) continue;
    const suspects = fields.filter((name) => LOOKS_WRONG[errNo](name, values));
    if (suspects.length) return { section: codec.section, fields: suspects };
    fallback ??= { section: codec.section, fields };
  }
  return fallback;
}

// The rule form's values by name, "" for an empty one.
function ruleValues(form) {
  return Object.fromEntries([...new FormData(form)].map(([name, value]) => [name, String(value)]));
}

// The rule form's values that are not empty; "time groups" becomes the
// count "nr" and one "timeNNN" key per group.
function ruleFields(form) {
  const fields = [];
  for (const [name, value] of new FormData(form)) {
    if (value === "") continue;
    if (name === "time_groups") {
      const groups = groupIds(value);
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

// The main values of a printed rule in one line. JSON.parse keeps the last
// of repeated members, which is the one that counts.
function ruleSummary(r) {
  const range = (a, b) => (a === b ? a : `${a}\u2013${b}`);
  const hosts = (flag, ip, mask) => ({ all: "all hosts", host: ip, sub_host: `${ip}/${mask}`,
                                       ip_host: `${ip}\u2013${mask}` })[flag] ?? flag;
  const two = (n) => String(n).padStart(2, "0");
  const parts = [];
  parts.push(r.protocol === "all" ? "all protocols"
             : `${r.protocol} port ${range(r.start_port, r.end_port)}` +
               (r.src_start_port === "1" && r.src_end_port === "65535" ? ""
                : `, source port ${range(r.src_start_port, r.src_end_port)}`));
  if (r.timer_enable === "1") {
    parts.push(`days ${r.timer_day} ${r.start_hour}:${two(r.start_minute)}` +
               `\u2013${r.end_hour}:${two(r.end_minute)}`);
  } else if (r.timer_enable === "2") {
    parts.push("time groups " + (r.time_group ?? []).map((g) => g.gid).join(", "));
  } else {
    parts.push(r.timer_enable === "3" ? "schedule 3" : "always");
  }
  parts.push("from " + (r.user_type === "2" ? `user groups ${r.ugid}`
                        : hosts(r.lan_host_flag, r.lan_host_ip, r.lan_host_mask)));
  parts.push("to " + ({ dns: r.dns_txt, dns_group: `group ${r.grp_name}` }[r.wan_host_flag] ??
                      hosts(r.wan_host_flag, r.wan_host_ip, r.wan_host_mask)));
  if (r.month) parts.push(`until ${r.month.year}-${r.month.month}-${r.month.day}`);
  else if (r.hour) parts.push(`${r.hour.total_min} minutes`);
  else if (r.flow) parts.push(`${r.flow.total_flow} bytes`);
  else parts.push("no charge");
  return parts.join(" \u00b7 ");
}

const SUMMARIES = {
  "rule_check.cgi": ruleSummary,
  "whoami.cgi": (r) => `${r.name}, permission ${r.perm}, check type ${r.check_type}, ` +
                       `handler mask ${r.perm_mask}, from ${r.log_ip}`,
};

// What the reply means: ok or not, its first line, and the error number.
function verdict(status, text) {
  if (status !== 200) return { ok: false, text: "HTTP " + status };
  if (text.trim() === PERMISSION_REFUSED) {
    return { ok: false, text: "refused: error 44, no permission" };
  }
  let reply;
  try { reply = JSON.parse(text); } catch { return { ok: false, text: "not JSON" }; }
  if (reply.err_no !== undefined && reply.err_no !== "0") {
    return { ok: false, errNo: Number(reply.err_no),
             text: `error ${reply.err_no}: ${reply.err_msg ?? reply.err_des ?? ""}` };
  }
  if (reply.err_no === "0") return { ok: true, text: "done: " + (reply.err_msg || "SUCCESS") };
  return { ok: true, text: "OK", reply };
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Takes the marks of an earlier refusal off the rule form.
function clearMarks(form) {
  for (const note of form.querySelectorAll(".field-error")) note.remove();
  for (const control of form.querySelectorAll("[aria-invalid]")) {
    control.removeAttribute("aria-invalid");
    control.setAttribute("aria-describedby", "k-" + control.name);
  }
}

// Marks the refused fields and returns the line that names them, each name a
// link that moves to its field.
function markFields(form, refused, errNo) {
  const legend = document.querySelector(`#${refused.section} legend`).textContent;
  const line = element("p", "cause", `Look at ${legend}: `);
  refused.fields.forEach((name, i) => {
    const control = form.elements[name];
    const label = form.querySelector(`label[for="${control.id}"]`).textContent;
    control.setAttribute("aria-invalid", "true");
    const note = element("p", "field-error", "\u26a0 Check this field");
    note.id = "e-" + name;
    control.before(note);
    control.setAttribute("aria-describedby", `k-${name} e-${name}`);
    const link = element("a", "", label);
    link.href = "#" + control.id;
    link.addEventListener("click", (event) => { event.preventDefault(); control.focus(); });
    if (i) line.append(", ");
    line.append(link, ` (${name})`);
  });
  line.append(". " + (NEEDS[errNo] ?? ""));
  return line;
}

// The body as sent, with the line free to break after each "&" of
// URL-encoded pairs and each comma of a JSON text.
function sentLine(label, body) {
  const line = element("p", "sent", label);
  for (const piece of body.match(/[^&,]+[&,]?|[&,]/g) ?? []) line.append(piece, document.createElement("wbr"));
  return line;
}

// Shows a reply: the verdict, with the main values or the refused fields, in
// the box's live region, then what was sent and the body.
function show(box, request, status, text, refusal) {
  const v = verdict(status, text);
  const lines = [element("p", "verdict " + (v.ok ? "ok" : "refused"), v.text)];
  const summarize = SUMMARIES[request.handler];
  if (v.reply && summarize) {
    try { lines.push(element("p", "summary", summarize(v.reply))); } catch { /* no line */ }
  }
  if (!v.ok && refusal) {
    const cause = refusal(v.errNo);
    if (cause) lines.push(cause);
  }
  box.querySelector(".status").replaceChildren(...lines);
  for (const old of box.querySelectorAll(":scope > :not(.status)")) old.remove();
  const body = element("pre", "body", /^\s*[{[]/.test(text) ? indentJson(text) : text);
  box.append(sentLine(request.label, request.body), body);
}

// The box's data-state is "waiting" from the request until the reply is
// shown, then "done". Focus then moves to the reply, which the box's live
// region has announced, and the window scrolls to its start unless the whole
// reply is in sight.
async function call(box, request, init, refusal) {
  box.dataset.state = "waiting";
  try {
    const response = await fetch("cgi-bin/" + request.handler, init);
    show(box, request, response.status, await response.text(), refusal);
  } catch (e) {
    show(box, request, 0, String(e));
  }
  box.dataset.state = "done";
  box.focus({ preventScroll: true });
  const seen = box.getBoundingClientRect();
  if (seen.top < 0 || seen.bottom > innerHeight) box.scrollIntoView({ block: "start" });
}

document.getElementById("rule-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const form = event.target;
  clearMarks(form);
  const values = ruleValues(form);
  const fields = ruleFields(form);
  const asJson = document.getElementById("rule-json").checked;
  const body = asJson ? JSON.stringify(Object.fromEntries(fields))
                      : new URLSearchParams(fields).toString();
  const type = asJson ? "application/json" : "application/x-www-form-urlencoded";
  const refusal = (errNo) => {
    const refused = refusedFields(errNo, values);
    return refused && markFields(form, refused, errNo);
  };
  call(document.getElementById("rule-reply"),
       { handler: "rule_check.cgi", label: `sent as ${asJson ? "JSON" : "URL-encoded pairs"}: `, body },
       { method: "POST", headers: { "Content-Type": type }, body }, refusal);
});

document.getElementById("whoami").addEventListener("click", () => {
  call(document.getElementById("user-reply"), { handler: "whoami.cgi", label: "sent: ", body: "nothing" },
       { method: "POST" });
});

document.getElementById("style-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const file = document.getElementById("style-file").files[0];
  const box = document.getElementById("style-reply");
  await call(box, { handler: "set_style.cgi", label: "sent: ",
                    body: `${file.name}, ${file.size} bytes, as multipart/form-data` },
             { method: "POST", body: new FormData(event.target) });
  if (box.querySelector(".verdict.ok")) {
    const reload = element("button", "", "Reload to see the new style");
    reload.type = "button";
    reload.id = "reload";
    reload.addEventListener("click", () => location.reload());
    box.append(reload);
  }
});
