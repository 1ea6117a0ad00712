// Facts of the controls the nearest-control finder judges, read in one pass.
// Called on an element as (element, arg), or on the page as (arg).
//   arg.mode "element": the facts of that element.
//   arg.mode "scopes":  from the element's parent up to arg.levels ancestors, the first
//     arg.limit matches of arg.selector inside each ancestor and inside its element
//     siblings, then inside the whole page; each control is reported once (where it is
//     first met), marked with arg.markAttribute so it can be addressed again.
(first, second) => {
  const hasRoot = first instanceof Element;
  const root = hasRoot ? first : null;
  const arg = (hasRoot ? second : first) || {};
  const CONTAINER = '[data-message-author-role="assistant"], article, figure, [data-testid], [class]';
  const TEXT_LIMIT = 1000;

  const visible = (el) => {
    if (!el.isConnected) return false;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible') return false;
    if (typeof el.checkVisibility === 'function' && !el.checkVisibility()) return false;
    const rect = el.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0;
  };
  const enabled = (el) =>
    !['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'OPTGROUP', 'FIELDSET'].includes(el.nodeName) ||
    !el.matches(':disabled');
  const containerIdentity = (el) => {
    const container = el.closest(CONTAINER);
    if (!container) return '';
    if (container.id) return container.id;
    const testid = container.getAttribute('data-testid');
    if (testid) return testid;
    const name = typeof container.className === 'string' ? container.className : (container.getAttribute('class') || '');
    return name.slice(0, 120);
  };
  const facts = (el) => {
    const rect = el.getBoundingClientRect();
    const rendered = el.getClientRects().length > 0;
    let pointerEvents = 'auto';
    let opacity = 1;
    try {
      const style = getComputedStyle(el);
      pointerEvents = style.pointerEvents || 'auto';
      const parsed = parseFloat(style.opacity);
      opacity = Number.isFinite(parsed) ? parsed : 1;
    } catch (e) { /* keep the defaults */ }
    const parent = el.parentElement;
    return {
      visible: visible(el),
      enabled: enabled(el),
      hasDisabledAttribute: el.hasAttribute('disabled'),
      ariaDisabled: el.getAttribute('aria-disabled') || '',
      box: rendered ? { x: rect.x, y: rect.y, width: rect.width, height: rect.height } : null,
      tag: el.tagName.toLowerCase(),
      role: el.getAttribute('role') || '',
      ariaLabel: el.getAttribute('aria-label') || '',
      title: el.getAttribute('title') || '',
      dataTestid: el.getAttribute('data-testid') || '',
      text: (el.innerText || '').trim().slice(0, TEXT_LIMIT),
      svgCount: el.querySelectorAll('svg').length,
      pointerEvents,
      opacity,
      containerIdentity: containerIdentity(el),
      siblingIndex: parent ? Array.prototype.indexOf.call(parent.children, el) : -1,
    };
  };

  if (arg.mode === 'element') return root ? facts(root) : null;

  const seen = new Set();
  let counter = 0;
  const scopes = [];
  const collect = (word, containers) => {
    const matches = [];
    for (const container of containers) {
      for (const match of container.querySelectorAll(arg.selector)) {
        if (matches.length >= arg.limit) break;
        matches.push(match);
      }
      if (matches.length >= arg.limit) break;
    }
    const controls = [];
    matches.forEach((el, index) => {
      if (seen.has(el)) return;
      seen.add(el);
      const mark = arg.scanId + '-' + counter++;
      el.setAttribute(arg.markAttribute, mark);
      controls.push({ index, mark, facts: facts(el) });
    });
    scopes.push({ scope: word, controls });
  };

  let element = root ? root.parentElement : null;
  for (let level = 1; level <= arg.levels && element; level++) {
    collect('ancestor_' + level, [element]);
    const parent = element.parentElement;
    const siblings = parent ? Array.from(parent.children).filter((child) => child !== element) : [];
    if (siblings.length) collect('sibling_' + level, siblings);
    element = parent;
  }
  collect('page', [document]);
  return { scopes };
}
