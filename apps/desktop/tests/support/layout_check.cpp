#include "layout_check.hpp"

#include <chrono>
#include <set>
#include <string_view>

#include "mpris_player.hpp"  // eventually
#include "test_support.hpp"

namespace testing_support {

namespace {

// The check inside the page. Boxes are the elements' border boxes; a text line is one client rectangle of
// a text node. One pixel of slack on every side absorbs sub-pixel rounding.
constexpr const char* CHECK = R"JS(
const SLACK = 1;
const faults = [];
const clip = (s) => s.length > 40 ? s.slice(0, 40) + '…' : s;
const name = (el) => {
  if (!el || !el.tagName) return String(el);
  let n = el.tagName.toLowerCase();
  if (el.id) n += '#' + el.id;
  const cls = typeof el.className === 'string' ? el.className.trim().split(/\s+/).filter(Boolean) : [];
  if (cls.length) n += '.' + cls.slice(0, 3).join('.');
  return n;
};
// Each element's style, box and answers below are worked out once per run (nothing changes during it).
const memo = (f) => { const m = new Map(); return (e) => { if (!m.has(e)) m.set(e, f(e)); return m.get(e); }; };
const styleOf = memo((e) => getComputedStyle(e));
const isElement = (e) => e && e.nodeType === 1;
// Drawn at all: not hidden, not transparent, and not a text for assistive technology only (a box of a pixel
// or less that clips, or one cut away by a clip).
const shown = memo((e) => {
  if (!isElement(e)) return true;
  const s = styleOf(e);
  if (s.display === 'none' || s.visibility === 'hidden' || s.visibility === 'collapse' || parseFloat(s.opacity) < 0.05) return false;
  if ((s.clipPath && s.clipPath !== 'none') || (s.clip && s.clip !== 'auto')) return false;
  if (s.overflowX !== 'visible' && (e.clientWidth <= 1 || e.clientHeight <= 1)) return false;
  return shown(e.parentElement);
});
// A field with no background of its own drawn over a text (a placeholder or a shaded copy under it).
const clearField = (e) => {
  if (!/^(INPUT|TEXTAREA)$/.test(e.tagName)) return false;
  const s = styleOf(e);
  return s.backgroundImage === 'none' && /rgba\(.*,\s*0\)|transparent/.test(s.backgroundColor);
};
const isBlock = (s) => !/^(inline|contents)$/.test(s.display);
const container = memo((e) => (!isElement(e) ? document.documentElement : isBlock(styleOf(e)) ? e : container(e.parentElement)));
const truncates = (s) => s.textOverflow === 'ellipsis' && s.overflowX !== 'visible';
// The ancestors (the element itself among them) that clip, innermost first, each with its padding box and
// the axes it clips without scrolling.
const clippers = memo((e) => {
  if (!isElement(e) || e === document.documentElement) return [];
  const outer = clippers(e.parentElement);
  const s = styleOf(e);
  if (s.overflowX === 'visible' && s.overflowY === 'visible') return outer;
  const r = e.getBoundingClientRect();
  const bl = parseFloat(s.borderLeftWidth) || 0, bt = parseFloat(s.borderTopWidth) || 0;
  const box = { left: r.left + bl, top: r.top + bt, right: r.left + bl + e.clientWidth, bottom: r.top + bt + e.clientHeight };
  return [{ el: e, box, style: s, x: s.overflowX !== 'visible', y: s.overflowY === 'hidden' || s.overflowY === 'clip' }, ...outer];
});
const visibleRect = (r, clips) => {
  let { left, top, right, bottom } = r;
  for (const c of clips) {
    left = Math.max(left, c.box.left); right = Math.min(right, c.box.right);
    top = Math.max(top, c.box.top); bottom = Math.min(bottom, c.box.bottom);
  }
  return right - left > 0.5 && bottom - top > 0.5 ? { left, top, right, bottom } : null;
};
const related = (a, b) => a === b || a.contains(b) || b.contains(a);
const vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;

// With a modal dialog open only the dialog counts (the page under its backdrop is out of play): the root is
// the dialog with the fixed layers that hold it.
let root = document.body;
const modal = document.querySelector('[aria-modal="true"]');
if (modal && shown(modal)) {
  root = modal;
  while (root.parentElement && root.parentElement !== document.body && styleOf(root.parentElement).position === 'fixed') root = root.parentElement;
}

// Layers drawn over the page by design: an open menu or tooltip, and a note laid over the page (positioned,
// announcing itself as an alert or a status). What a layer lies over is out of play while it shows; its own
// content is checked like the rest, and the layer lies inside the window.
const layers = Array.from(root.querySelectorAll('[role=menu], [role=tooltip], [role=alert], [role=status]')).filter((e) => {
  if (!shown(e)) return false;
  const role = e.getAttribute('role');
  return role === 'menu' || role === 'tooltip' || /^(absolute|fixed)$/.test(styleOf(e).position);
});
const layerOf = (el) => layers.find((l) => l.contains(el)) || null;
for (const l of layers) {
  const r = l.getBoundingClientRect();
  const dx = Math.max(0, -r.left, r.right - vw), dy = Math.max(0, -r.top, r.bottom - vh);
  if (dx > SLACK || dy > SLACK) faults.push('off the window: ' + name(l) + ' by ' + Math.round(dx) + '×' + Math.round(dy) + ' px');
}

// Text.
const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
const clampLines = new Map();
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.textContent.trim();
  const el = node.parentElement;
  if (!text || !el || el.closest('svg, script, style, noscript, title') || !shown(el)) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  const lines = Array.from(range.getClientRects()).filter((r) => r.width > 0.5 && r.height > 0.5);
  if (!lines.length) continue;
  const box = container(el);
  const boxStyle = styleOf(box);
  const b = box.getBoundingClientRect();
  const clips = clippers(el);
  const ellipsis = clips.some((c) => truncates(c.style));
  const clamp = clips.find((c) => parseInt(c.style.webkitLineClamp, 10) > 0);
  for (const r of lines) {
    const what = name(el) + ' «' + clip(text) + '»';
    if (!ellipsis && !clamp) {
      const dx = Math.max(0, b.left - r.left, r.right - b.right);
      const dy = boxStyle.overflowY === 'visible' ? Math.max(0, b.top - r.top, r.bottom - b.bottom) : 0;
      if (dx > SLACK || dy > 2 * SLACK) faults.push('overflow: ' + what + ' out of ' + name(box) + ' by ' + Math.round(dx) + '×' + Math.round(dy) + ' px');
    }
    // Through the clipping boxes from the inside out: a box that truncates by design (an ellipsis, a line
    // clamp) or scrolls on an axis takes its part away silently; any other cut of what is still visible
    // is a fault of that box (only the innermost is reported).
    let cur = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (const c of clips) {
      const designedX = truncates(c.style) || /(auto|scroll)/.test(c.style.overflowX);
      const designedY = c === clamp || /(auto|scroll)/.test(c.style.overflowY);
      const cx = c.x && !designedX ? Math.max(0, c.box.left - cur.left, cur.right - c.box.right) : 0;
      const cy = c.y && !designedY ? Math.max(0, c.box.top - cur.top, cur.bottom - c.box.bottom) : 0;
      if (cx > SLACK || cy > SLACK) {
        faults.push('clipped: ' + what + ' by ' + name(c.el) + ' ' + Math.round(cx) + '×' + Math.round(cy) + ' px');
        break;
      }
      cur = {
        left: Math.max(cur.left, c.box.left), right: Math.min(cur.right, c.box.right),
        top: Math.max(cur.top, c.box.top), bottom: Math.min(cur.bottom, c.box.bottom),
      };
      if (cur.right - cur.left <= 0.5 || cur.bottom - cur.top <= 0.5) break;
    }
    if (clamp) {
      const seen = visibleRect(r, clips);
      if (seen) {
        const tops = clampLines.get(clamp.el) || new Set();
        tops.add(Math.round(r.top));
        clampLines.set(clamp.el, tops);
      }
    }
    // Covered: the middle of the line's visible part must hit the text's element or one related to it.
    const seen = visibleRect(r, clips);
    if (seen) {
      const x = (seen.left + seen.right) / 2, y = (seen.top + seen.bottom) / 2;
      if (x >= 0 && y >= 0 && x < vw && y < vh) {
        const hit = document.elementFromPoint(x, y);
        // An invisible control laid over its own label (a native select over the value it shows) hides nothing.
        const seeThrough = hit && (parseFloat(styleOf(hit).opacity) < 0.05 || clearField(hit));
        const overLayer = hit && layerOf(hit) && layerOf(hit) !== layerOf(el);
        if (hit && !seeThrough && !overLayer && !related(hit, el)) faults.push('covered: ' + what + ' under ' + name(hit));
      }
    }
  }
}
for (const [el, tops] of clampLines) {
  const n = parseInt(styleOf(el).webkitLineClamp, 10);
  if (tops.size > n) faults.push('clamp: ' + name(el) + ' shows ' + tops.size + ' lines of ' + n);
}

// Placeholders, measured in a run of text set in the field's own font.
for (const f of root.querySelectorAll('input[placeholder]')) {
  if (!f.placeholder || f.value || !shown(f)) continue;
  const s = styleOf(f);
  const probe = document.createElement('span');
  for (const p of ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'fontStretch', 'letterSpacing', 'wordSpacing']) probe.style[p] = s[p];
  probe.style.whiteSpace = 'pre';
  probe.style.position = 'fixed';
  probe.style.visibility = 'hidden';
  probe.textContent = f.placeholder;
  document.body.appendChild(probe);
  const need = probe.getBoundingClientRect().width;
  probe.remove();
  const room = f.clientWidth - (parseFloat(s.paddingLeft) || 0) - (parseFloat(s.paddingRight) || 0);
  if (need > room + SLACK) faults.push('placeholder: ' + name(f) + ' «' + clip(f.placeholder) + '» needs ' + Math.ceil(need) + ' px of ' + Math.floor(room));
}

// Controls.
const controls = Array.from(root.querySelectorAll(
  'button, input:not([type=hidden]), select, textarea, a[href], [role=button], [role=switch], [role=checkbox], [role=radio], [role=tab], [role=slider], [role=combobox], [role=option], [role=menuitem]'))
  .filter(shown)
  .map((el) => ({ el, r: visibleRect(el.getBoundingClientRect(), clippers(el.parentElement)) }))
  .filter((c) => c.r && c.r.right - c.r.left >= 4 && c.r.bottom - c.r.top >= 4);
for (let i = 0; i < controls.length; i++) {
  for (let j = i + 1; j < controls.length; j++) {
    const a = controls[i], b = controls[j];
    if (related(a.el, b.el) || a.el.closest('label') === b.el.closest('label') && a.el.closest('label')) continue;
    if (layerOf(a.el) !== layerOf(b.el)) continue;
    const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
    const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
    if (w > SLACK && h > SLACK) faults.push('overlap: ' + name(a.el) + ' «' + clip((a.el.textContent || a.el.getAttribute('aria-label') || '').trim()) + '» and ' + name(b.el) + ' «' + clip((b.el.textContent || b.el.getAttribute('aria-label') || '').trim()) + '» by ' + Math.round(w) + '×' + Math.round(h) + ' px');
  }
}

// Boxes that clip without scrolling hold their content, whatever it is (a bar, an image, a block of text),
// unless they cut it by design (an ellipsis, a line clamp); the window's own page counts as one.
for (const e of [document.documentElement, ...root.querySelectorAll('*')]) {
  if (!shown(e)) continue;
  const s = styleOf(e);
  const clipsY = /^(hidden|clip)$/.test(s.overflowY) && !(parseInt(s.webkitLineClamp, 10) > 0);
  const clipsX = /^(hidden|clip)$/.test(s.overflowX) && !truncates(s);
  const overY = clipsY ? e.scrollHeight - e.clientHeight : 0;
  const overX = clipsX ? e.scrollWidth - e.clientWidth : 0;
  if (overY > SLACK || overX > SLACK) faults.push('cut: ' + name(e) + ' hides ' + Math.max(0, overX) + '×' + Math.max(0, overY) + ' px of its content');
}

// The areas the caller names hold all they have, neither scrolled nor cut by design: a step of a sequence
// shows its whole content, a prompt its whole text.
for (const sel of arguments[0] || []) {
  for (const e of document.querySelectorAll(sel)) {
    if (!shown(e)) continue;
    const over = e.scrollHeight - e.clientHeight, side = e.scrollWidth - e.clientWidth;
    if (over > SLACK) faults.push('runs past: ' + name(e) + ' hides ' + over + ' px below its end');
    if (side > SLACK) faults.push('runs past: ' + name(e) + ' hides ' + side + ' px at its side');
  }
}

const page = document.scrollingElement || document.documentElement;
if (page.scrollWidth > vw + SLACK) faults.push('page: ' + page.scrollWidth + ' px wide in a ' + vw + ' px window');
return faults;
)JS";

// Every scroll area: its place kept ("keep"), scrolled to its top ("top") or its end ("end"), or put back
// where it was kept ("back"); whether any area scrolls. While a modal dialog shows, only its own areas.
constexpr const char* SCROLL = R"JS(
const mode = arguments[0];
if (mode === 'back') {
  for (const [e, top, left] of window.__vqLayoutScroll || []) { e.scrollTop = top; e.scrollLeft = left; }
  delete window.__vqLayoutScroll;
  return true;
}
let any = false;
const modal = document.querySelector('[aria-modal="true"]');
const areas = modal ? [modal, ...modal.querySelectorAll('*')] : [document.scrollingElement, ...document.querySelectorAll('*')];
const kept = [];
for (const e of areas) {
  if (!e) continue;
  const s = getComputedStyle(e);
  const scrolls = e === document.scrollingElement || /(auto|scroll)/.test(s.overflowY);
  if (!scrolls || e.scrollHeight <= e.clientHeight + 1) continue;
  any = true;
  if (mode === 'keep') kept.push([e, e.scrollTop, e.scrollLeft]);
  else e.scrollTop = mode === 'end' ? e.scrollHeight : 0;
}
if (mode === 'keep') window.__vqLayoutScroll = kept;
return any;
)JS";

}  // namespace

bool settle_frames(PageSession& s) {
  auto r = s.client().execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  return r.has_value();
}

std::vector<std::string> layout_faults(PageSession& s, const std::vector<std::string>& must_fit) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto kept = s.client().execute(SCROLL, vq::json::Value::array({"keep"}));
  if (!kept) return {"check failed: " + kept.error().message()};
  for (const char* place : {"top", "end"}) {
    auto scrolled = s.client().execute(SCROLL, vq::json::Value::array({place}));
    if (!scrolled) return {"check failed: " + scrolled.error().message()};
    if (std::string_view(place) == "end" && *scrolled != true) break;
    settle_frames(s);
    vq::json::Value fit = vq::json::Value::array();
    for (const auto& sel : must_fit) fit.push_back(sel);
    auto faults = s.client().execute(CHECK, vq::json::Value::array({fit}));
    if (!faults) return {"check failed: " + faults.error().message()};
    for (const auto& f : *faults) {
      const std::string line = f.get<std::string>();
      if (seen.insert(line).second) out.push_back(line);
    }
  }
  // The areas where they were, as the user sees them.
  (void)s.client().execute(SCROLL, vq::json::Value::array({"back"}));
  (void)settle_frames(s);
  return out;
}

bool set_window_size(PageSession& s, int width, int height) {
  auto& c = s.client();
  auto r = c.request("POST", "/session/" + c.session() + "/window/rect",
                     vq::json::Value{{"width", width}, {"height", height}});
  if (!r) return false;
  return eventually(
      [&] {
        auto v = c.execute("return [window.innerWidth, window.innerHeight];");
        return v && (*v)[0] == width && (*v)[1] == height;
      },
      std::chrono::seconds(5));
}

}  // namespace testing_support
