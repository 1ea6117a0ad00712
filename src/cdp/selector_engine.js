// The driver's selector engine. Runs in an isolated world of every document:
// it sees the DOM but not the page's scripts, and the page cannot see it.
// Every operation resolves the locator's steps again and answers in one call:
// { value } on success, { retry: reason } while the element is not there or
// not actionable yet, { error: message } for a call that can never succeed.
(() => {
  if (globalThis.__cdpSelectorEngine) return;

  class SelectorError extends Error {}

  const BLOCK_TAGS = new Set(['ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'BR', 'DD', 'DIV', 'DL', 'DT',
    'FIELDSET', 'FIGCAPTION', 'FIGURE', 'FOOTER', 'FORM', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER',
    'HR', 'LI', 'MAIN', 'NAV', 'OL', 'P', 'PRE', 'SECTION', 'TABLE', 'TD', 'TH', 'TR', 'UL']);
  const SKIPPED_TAGS = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD']);

  // Zero-width characters that pages put inside words (soft joins, byte-order
  // marks): a reader does not see them, so text matching ignores them.
  const ZERO_WIDTH = /[\u200B-\u200D\u2060\uFEFF]/g;
  const foldZeroWidth = (text) => text.replace(ZERO_WIDTH, '');
  const normalize = (text) => foldZeroWidth(text).replace(/\s+/g, ' ').trim();

  // ------------------------------------------------------------ selector text

  // An unquoted `text=` body is literal: an apostrophe in it, as in a file name,
  // opens no quote, and the part runs to the next separator.
  function isLiteralTextPart(text, start, i) {
    return text.startsWith('text=', i) && text[i + 5] !== '"' && text[i + 5] !== "'" &&
      !text.slice(start, i).trim();
  }

  // Splits at `separator` outside quotes, brackets and parentheses.
  function splitTopLevel(text, separator) {
    const parts = [];
    let depth = 0, quote = null, start = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (!quote && depth === 0 && isLiteralTextPart(text, start, i)) {
        const end = text.indexOf(separator, i);
        if (end < 0) break;
        parts.push(text.slice(start, end));
        start = end + separator.length;
        i = start - 1;
        continue;
      }
      if (quote) {
        if (c === '\\') i++;
        else if (c === quote) quote = null;
      } else if (c === '"' || c === "'") quote = c;
      else if (c === '(' || c === '[') depth++;
      else if (c === ')' || c === ']') depth--;
      else if (depth === 0 && text.startsWith(separator, i)) {
        parts.push(text.slice(start, i));
        start = i + separator.length;
        i += separator.length - 1;
      }
    }
    if (quote || depth !== 0) throw new SelectorError('unbalanced quotes or brackets');
    parts.push(text.slice(start));
    return parts;
  }

  function unquote(text) {
    const t = text.trim();
    if (t.length >= 2 && (t[0] === '"' || t[0] === "'") && t[t.length - 1] === t[0])
      return { text: t.slice(1, -1).replace(/\\(.)/g, '$1'), quoted: true };
    return { text: t, quoted: false };
  }

  // One selector text → engine parts: { kind: 'css'|'text'|'xpath', ... }.
  function parseSelector(selector) {
    if (typeof selector !== 'string' || !selector.trim()) throw new SelectorError('empty selector');
    return splitTopLevel(selector, '>>').map((raw) => {
      const part = raw.trim();
      if (!part) throw new SelectorError('empty part in a chained selector');
      if (part.startsWith('text=')) {
        const { text, quoted } = unquote(part.slice(5));
        return { kind: 'text', text, exact: quoted };
      }
      if (part.startsWith('xpath=')) return { kind: 'xpath', expression: part.slice(6) };
      if (part.startsWith('//') || part.startsWith('..')) return { kind: 'xpath', expression: part };
      if (part.startsWith('css=')) return { kind: 'css', css: part.slice(4) };
      return { kind: 'css', css: part };
    });
  }

  // ------------------------------------------------------------ text

  // Text with descendants, skipping scripts and styles; block elements are
  // separated by a space, as a reader sees them.
  function elementText(element, cache) {
    let text = cache.get(element);
    if (text !== undefined) return text;
    text = element.shadowRoot ? childText(element.shadowRoot, cache) : '';
    text += childText(element, cache);
    cache.set(element, text);
    return text;
  }

  // Sibling pointers rather than NodeList iterators: several times faster.
  function childText(parent, cache) {
    let text = '';
    for (let child = parent.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === Node.TEXT_NODE) {
        text += foldZeroWidth(child.nodeValue);
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        const name = child.nodeName.toUpperCase();
        if (SKIPPED_TAGS.has(name)) continue;
        const inner = elementText(child, cache);
        text += BLOCK_TAGS.has(name) ? ' ' + inner + ' ' : inner;
      }
    }
    return text;
  }

  // Children as a reader meets them: an open shadow root's first, then the
  // element's own (which the shadow tree may show through its slots).
  function childElements(element) {
    const list = [];
    if (element.shadowRoot) {
      for (let child = element.shadowRoot.firstElementChild; child; child = child.nextElementSibling) list.push(child);
    }
    for (let child = element.firstElementChild; child; child = child.nextElementSibling) list.push(child);
    return list;
  }

  function textMatcher(phrase, exact) {
    phrase = foldZeroWidth(phrase);
    if (exact) {
      const wanted = normalize(phrase);
      return (text) => normalize(text) === wanted;
    }
    // A pattern over the raw text avoids building normalised copies of long texts.
    const words = normalize(phrase).split(' ').map((word) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
    const pattern = new RegExp(words.join('\\s+'), 'iu');
    return (text) => pattern.test(text);
  }

  // The innermost elements under `root` whose text matches. A contained phrase
  // is also contained in every ancestor's text, so the walk only descends into
  // matching elements; an exact match has no such order and scans them all.
  function queryText(root, part, cache) {
    const matches = textMatcher(part.text, part.exact);
    const test = (element) => !SKIPPED_TAGS.has(element.nodeName.toUpperCase()) && matches(elementText(element, cache));
    const result = [];
    if (part.exact) {
      for (const element of allElements(root)) {
        if (test(element) && !childElements(element).some(test)) result.push(element);
      }
      return result;
    }
    const visit = (element) => {
      const inner = childElements(element).filter(test);
      if (inner.length === 0) {
        if (element.nodeType === Node.ELEMENT_NODE) result.push(element);
        return;
      }
      inner.forEach(visit);
    };
    const start = root.nodeType === Node.DOCUMENT_NODE ? root.documentElement : root;
    if (start && test(start)) visit(start);
    return result;
  }

  // `root` and everything under it, open shadow trees included, in the order
  // a reader meets them.
  function allElements(root) {
    const list = [];
    const walk = (parent) => {
      for (const child of childElements(parent)) {
        list.push(child);
        walk(child);
      }
    };
    if (root.nodeType === Node.ELEMENT_NODE) {
      list.push(root);
      walk(root);
    } else {
      for (let child = root.firstElementChild; child; child = child.nextElementSibling) {
        list.push(child);
        walk(child);
      }
    }
    return list;
  }

  // The open shadow roots under `scope` (its own included), nested ones too;
  // remembered for the rest of one resolution.
  let shadowRootCache = new Map();
  function shadowRootsUnder(scope) {
    let roots = shadowRootCache.get(scope);
    if (roots) return roots;
    roots = [];
    const walker = document.createTreeWalker(scope, NodeFilter.SHOW_ELEMENT);
    for (let node = walker.currentNode; node; node = walker.nextNode()) {
      if (node.shadowRoot) roots.push(node.shadowRoot, ...shadowRootsUnder(node.shadowRoot));
    }
    shadowRootCache.set(scope, roots);
    return roots;
  }

  // ------------------------------------------------------------ css with :has-text()

  const HAS_TEXT = ':has-text(';

  // Walks `text` from `from`, skipping quoted runs, and returns the first index
  // outside quotes at which `stopAt(i, depth)` holds, `depth` counting the
  // brackets and parentheses open before `i`; -1 when there is none.
  function scanUnquoted(text, from, stopAt) {
    let depth = 0, quote = null;
    for (let i = from; i < text.length; i++) {
      const c = text[i];
      if (quote) {
        if (c === '\\') i++;
        else if (c === quote) quote = null;
      } else if (stopAt(i, depth)) return i;
      else if (c === '"' || c === "'") quote = c;
      else if (c === '(' || c === '[') depth++;
      else if (c === ')' || c === ']') depth--;
    }
    return -1;
  }

  // Finds the first top-level ":has-text(...)"; returns [before, phrase, after] or null.
  function splitHasText(css) {
    const at = scanUnquoted(css, 0, (i, depth) => depth === 0 && css.startsWith(HAS_TEXT, i));
    if (at < 0) return null;
    const close = scanUnquoted(css, at + HAS_TEXT.length, (i) => css[i] === ')');
    if (close < 0) throw new SelectorError('unclosed :has-text(');
    const { text } = unquote(css.slice(at + HAS_TEXT.length, close));
    return [css.slice(0, at), text, css.slice(close + 1)];
  }

  function querySelectorAllOf(root, css) {
    try {
      return root.querySelectorAll(css);
    } catch (e) {
      throw new SelectorError(`invalid selector "${css}": ${e.message}`);
    }
  }

  // CSS matches under `scope` and inside the open shadow roots below it; a
  // selector does not cross a shadow boundary within itself.
  function cssQuery(scope, css) {
    const found = [...querySelectorAllOf(scope, css)];
    const roots = shadowRootsUnder(scope);
    if (roots.length === 0) return found;
    // ":scope x" means descendants of the scope, which every shadow root below it holds.
    const inner = css.startsWith(':scope ') ? css.slice(7).trimStart() : css;
    if (/^[>+~]/.test(inner)) return found;
    const matched = new Set(found);
    for (const root of roots) for (const element of querySelectorAllOf(root, inner)) matched.add(element);
    return allElements(scope).filter((element) => matched.has(element));
  }

  function cssMatches(element, css) {
    try {
      return element.matches(css);
    } catch (e) {
      throw new SelectorError(`invalid selector "${css}": ${e.message}`);
    }
  }

  // Splits a compound continuation (".x[y]") from what follows a combinator.
  function splitCompound(css) {
    const at = scanUnquoted(css, 0, (i, depth) => depth === 0 && /[\s>+~]/.test(css[i]));
    return at < 0 ? [css, ''] : [css.slice(0, at), css.slice(at)];
  }

  function queryCss(scope, css, cache) {
    const split = splitHasText(css);
    if (!split) return cssQuery(scope, css);
    const [before, phrase, after] = split;
    const head = before.trim() === '' || /[\s>+~]$/.test(before) ? before + '*' : before;
    const matches = textMatcher(phrase, false);
    let elements = cssQuery(scope, head).filter((element) => matches(elementText(element, cache)));
    return continueCss(elements, after, cache);
  }

  // Applies the rest of a selector after ":has-text()" to each element.
  function continueCss(elements, rest, cache) {
    if (rest.trim() === '') return elements;
    if (!/^[\s>+~]/.test(rest)) {
      const [compound, tail] = splitCompound(rest);
      const nested = splitHasText(compound);
      let kept;
      if (nested) {
        const [, phrase, after] = nested;
        const own = compound.slice(0, compound.indexOf(HAS_TEXT));
        const matches = textMatcher(phrase, false);
        kept = elements.filter((e) => (own === '' || cssMatches(e, '*' + own)) && matches(elementText(e, cache)));
        return continueCss(kept, after + tail, cache);
      }
      kept = elements.filter((e) => cssMatches(e, '*' + compound));
      return continueCss(kept, tail, cache);
    }
    const trimmed = rest.trimStart();
    if (trimmed.startsWith('+') || trimmed.startsWith('~'))
      throw new SelectorError('sibling combinators after :has-text() are not supported');
    const result = [];
    for (const element of elements) result.push(...queryCss(element, ':scope ' + trimmed, cache));
    return elements.length > 1 ? inDocumentOrder(result) : result;
  }

  // ------------------------------------------------------------ xpath

  function queryXpath(root, expression) {
    let snapshot;
    try {
      snapshot = document.evaluate(expression, root, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    } catch (e) {
      throw new SelectorError(`invalid xpath "${expression}": ${e.message}`);
    }
    const result = [];
    for (let i = 0; i < snapshot.snapshotLength; i++) {
      const node = snapshot.snapshotItem(i);
      if (node.nodeType === Node.ELEMENT_NODE) result.push(node);
    }
    return result;
  }

  // ------------------------------------------------------------ resolution

  function inDocumentOrder(elements) {
    const unique = [...new Set(elements)];
    unique.sort((a, b) => (a === b ? 0 : a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
    return unique;
  }

  function queryPart(root, part, cache) {
    if (part.kind === 'text') return queryText(root, part, cache);
    if (part.kind === 'xpath') return queryXpath(root, part.expression);
    return queryCss(root, part.css, cache);
  }

  function resolveAll(steps) {
    const cache = new Map();
    shadowRootCache = new Map();
    let current = [document];
    for (const step of steps) {
      if ('nth' in step) {
        const index = step.nth < 0 ? current.length + step.nth : step.nth;
        current = index >= 0 && index < current.length ? [current[index]] : [];
        continue;
      }
      for (const part of parseSelector(step.selector)) {
        if (current.length === 1) {
          current = queryPart(current[0], part, cache);  // already in document order
          continue;
        }
        const next = [];
        for (const root of current) next.push(...queryPart(root, part, cache));
        current = inDocumentOrder(next);
      }
    }
    return current.filter((node) => node.nodeType === Node.ELEMENT_NODE);
  }

  function resolveFirst(steps) {
    try {
      const element = resolveAll(steps)[0];
      return element ? { element } : { retry: 'element not found' };
    } catch (e) {
      if (e instanceof SelectorError) return { error: e.message };
      throw e;
    }
  }

  // ------------------------------------------------------------ element state

  function isVisible(element) {
    if (!element.isConnected) return false;
    const style = getComputedStyle(element);
    if (style.visibility !== 'visible') return false;
    if (typeof element.checkVisibility === 'function' && !element.checkVisibility()) return false;
    const rect = element.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0;
  }

  function isEnabled(element) {
    if (!['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'OPTGROUP', 'FIELDSET'].includes(element.nodeName)) {
      return true;
    }
    return !element.matches(':disabled');
  }

  function isEditable(element) {
    if (element.isContentEditable) return true;
    if (element.nodeName === 'TEXTAREA' || element.nodeName === 'INPUT') return !element.readOnly;
    return false;
  }

  function box(element) {
    const rect = element.getBoundingClientRect();
    if (!isVisible(element)) return null;
    return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
  }

  function describe(element) {
    let text = element.nodeName.toLowerCase();
    if (element.id) text += '#' + element.id;
    if (typeof element.className === 'string' && element.className.trim())
      text += '.' + element.className.trim().split(/\s+/).join('.');
    return '<' + text + '>';
  }

  const nextFrame = () => new Promise((resolve) => {
    // Background tabs may not render frames; a short timer keeps us moving.
    const timer = setTimeout(resolve, 50);
    requestAnimationFrame(() => { clearTimeout(timer); resolve(); });
  });

  function isInViewport(rect) {
    return rect.top >= 0 && rect.left >= 0 && rect.bottom <= innerHeight && rect.right <= innerWidth;
  }

  function scrollIntoViewIfNeeded(element) {
    const rect = element.getBoundingClientRect();
    if (!isInViewport(rect)) element.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  }

  // The point a click should land on, after the actionability checks.
  async function clickPoint(element, options) {
    if (!options.force) {
      if (!isVisible(element)) return { retry: 'element is not visible' };
      if (options.enabled && !isEnabled(element)) return { retry: 'element is not enabled' };
    }
    scrollIntoViewIfNeeded(element);
    const before = element.getBoundingClientRect();
    if (!options.force) {
      await nextFrame();
      const after = element.getBoundingClientRect();
      if (before.x !== after.x || before.y !== after.y || before.width !== after.width ||
          before.height !== after.height) {
        return { retry: 'element is not stable' };
      }
    }
    const rect = element.getBoundingClientRect();
    const x = rect.x + rect.width / 2, y = rect.y + rect.height / 2;
    if (!options.force) {
      if (!element.isConnected) return { retry: 'element is not attached' };
      let hit = document.elementFromPoint(x, y);
      while (hit && hit.shadowRoot) {
        const inner = hit.shadowRoot.elementFromPoint(x, y);
        if (!inner || inner === hit) break;
        hit = inner;
      }
      const receives = hit && (hit === element || element.contains(hit) ||
                               (hit.getRootNode() instanceof ShadowRoot && element.contains(hit.getRootNode().host)));
      if (!receives) {
        return { retry: `element does not receive pointer events at its centre: ${hit ? describe(hit) : 'nothing'} is there` };
      }
    }
    return { value: { x, y } };
  }

  function fill(element, options) {
    if (!options.force) {
      if (!isVisible(element)) return { retry: 'element is not visible' };
      if (!isEnabled(element)) return { retry: 'element is not enabled' };
    }
    const name = element.nodeName;
    if (name === 'INPUT') {
      const type = (element.getAttribute('type') || 'text').toLowerCase();
      if (['checkbox', 'radio', 'file', 'button', 'submit', 'reset', 'image', 'hidden'].includes(type))
        return { error: `input of type "${type}" cannot be filled` };
      if (['date', 'time', 'datetime-local', 'month', 'week', 'color', 'range'].includes(type)) {
        element.focus();
        element.value = options.value;
        if (element.value !== options.value) return { error: `malformed value for input of type "${type}"` };
        element.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
        element.dispatchEvent(new Event('change', { bubbles: true }));
        return { value: { filled: true } };
      }
    } else if (name !== 'TEXTAREA' && !element.isContentEditable) {
      return { error: 'element is not an <input>, <textarea> or [contenteditable] element' };
    }
    if (!options.force && !isEditable(element)) return { retry: 'element is not editable' };
    element.focus();
    if (name === 'INPUT' || name === 'TEXTAREA') {
      element.select();
    } else {
      const range = document.createRange();
      range.selectNodeContents(element);
      const selection = getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    }
    return { value: { filled: false } };
  }

  function makeEvent(type) {
    const init = { bubbles: true, cancelable: true, composed: true };
    if (/^(click|dblclick|mouse\w+|contextmenu)$/.test(type)) return new MouseEvent(type, { ...init, view: window });
    if (/^pointer\w+$/.test(type)) return new PointerEvent(type, { ...init, view: window });
    if (/^key\w+$/.test(type)) return new KeyboardEvent(type, init);
    if (/^(focus|blur|focusin|focusout)$/.test(type)) return new FocusEvent(type, init);
    if (type === 'input' || type === 'beforeinput') return new InputEvent(type, init);
    return new Event(type, init);
  }

  // ------------------------------------------------------------ operations

  const OPERATIONS = {
    attribute: (e, name) => ({ value: e.getAttribute(name) }),
    innerText: (e) => ({ value: e.innerText ?? e.textContent ?? '' }),
    textContent: (e) => ({ value: e.textContent ?? '' }),
    inputValue: (e) => {
      if (!['INPUT', 'TEXTAREA', 'SELECT'].includes(e.nodeName))
        return { error: 'element is not an <input>, <textarea> or <select> element' };
      return { value: e.value };
    },
    enabled: (e) => ({ value: isEnabled(e) }),
    boundingBox: (e) => ({ value: box(e) }),
    clickPoint: (e, options) => clickPoint(e, options),
    fill: (e, options) => fill(e, options),
    focus: (e) => { e.focus(); return { value: true }; },
    checkFileInput: (e) => {
      if (e.nodeName !== 'INPUT' || (e.getAttribute('type') || '').toLowerCase() !== 'file')
        return { error: 'element is not an <input type="file">' };
      return { value: true };
    },
    dispatchEvent: (e, type) => { e.dispatchEvent(makeEvent(type)); return { value: true }; },
    scrollIntoView: (e) => {
      if (!isVisible(e)) return { retry: 'element is not visible' };
      scrollIntoViewIfNeeded(e);
      return { value: true };
    },
  };

  function run(steps, op, arg) {
    try {
      if (op === 'count') return { value: resolveAll(steps).length };
      if (op === 'visible') {
        const first = resolveAll(steps)[0];
        return { value: !!first && isVisible(first) };
      }
      const operation = OPERATIONS[op];
      if (!operation) return { error: `unknown operation ${op}` };
      const found = resolveFirst(steps);
      if (!found.element) return found;
      return operation(found.element, arg);
    } catch (e) {
      if (e instanceof SelectorError) return { error: e.message };
      throw e;
    }
  }

  Object.defineProperty(globalThis, '__cdpSelectorEngine', {
    value: Object.freeze({ run, resolveFirst, resolveAll }),
    enumerable: false,
  });
})();
