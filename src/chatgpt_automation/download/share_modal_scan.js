// Every match of the dialog selectors in one pass, with what the share dialog
// search and the modal keys need. Runs in the driver's isolated world on the
// document element; the driver's own engine resolves the selectors, so
// visibility and enabled state mean what they mean for a locator.
(root, arg) => {
  const engine = globalThis.__cdpSelectorEngine;
  const COMPOSER = '#prompt-textarea, textarea, [contenteditable="true"], [data-testid="composer-plus-btn"]';
  const attribute = (element, name) => element.getAttribute(name) || '';
  const viewport = { width: window.innerWidth, height: window.innerHeight };
  const positiveBox = (steps) => {
    const box = engine.run(steps, 'boundingBox').value;
    return box && box.width > 0 && box.height > 0 ? box : null;
  };
  const describe = (element, steps) => {
    const visible = !!engine.run(steps, 'visible').value;
    const box = visible ? positiveBox(steps) : null;
    const role = attribute(element, 'role');
    return {
      visible,
      box,
      tag: element.tagName.toLowerCase(),
      role,
      aria: attribute(element, 'aria-label'),
      testid: attribute(element, 'data-testid'),
      state: attribute(element, 'data-state'),
      title: attribute(element, 'title'),
      enabled: !!engine.run(steps, 'enabled').value,
      identity: element.id || attribute(element, 'data-testid') || attribute(element, 'aria-label'),
      aria_modal: attribute(element, 'aria-modal') === 'true',
      contains_composer: !!element.querySelector(COMPOSER),
      viewport_ratio: box && viewport.width > 0 && viewport.height > 0
        ? Math.max(box.width / viewport.width, box.height / viewport.height) : 0,
      text: visible ? (element.innerText ?? element.textContent ?? '') : '',
    };
  };
  const passes = [];
  for (const selector of arg.selectors) {
    const pass = { selector, count: 0, matches: [] };
    let index = -1;
    try {
      const elements = engine.resolveAll([{ selector }]);
      pass.count = elements.length;
      for (index = 0; index < elements.length; index++) {
        pass.matches.push({ index, ...describe(elements[index], [{ selector }, { nth: index }]) });
      }
    } catch (e) {
      pass.error = { index, kind: e.name || 'Error', message: String(e.message || e) };
    }
    passes.push(pass);
  }
  return { viewport, passes };
}
