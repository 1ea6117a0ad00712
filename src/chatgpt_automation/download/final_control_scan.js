// The candidates for a share dialog's own download control, in search order:
// every match of the control selectors inside the dialog, then, for each label
// word, each element showing the word and up to four of its ancestors (never
// above the dialog), each followed by the controls inside it. Runs on the
// dialog element in the driver's isolated world; the program decides.
(dialog, arg) => {
  const engine = globalThis.__cdpSelectorEngine;
  const attribute = (element, name) => element.getAttribute(name) || '';
  const describe = (element, steps) => {
    const box = engine.run(steps, 'boundingBox').value;
    return {
      tag: element.tagName.toLowerCase(),
      role: attribute(element, 'role'),
      aria: attribute(element, 'aria-label'),
      text: ((element.innerText ?? '').trim() || (element.textContent ?? '').trim()),
      testid: attribute(element, 'data-testid'),
      title: attribute(element, 'title'),
      box: box && box.width > 0 && box.height > 0 ? box : null,
      visible: !!engine.run(steps, 'visible').value,
      enabled: !!engine.run(steps, 'enabled').value,
      disabled_attribute: element.hasAttribute('disabled'),
      aria_disabled: attribute(element, 'aria-disabled'),
    };
  };
  const failure = (e) => ({ kind: e.name || 'Error', message: String(e.message || e) });
  const base = arg.dialog_steps;

  const selector_pass = arg.selectors.map((selector) => {
    try {
      const steps = base.concat([{ selector }]);
      return { selector, matches: engine.resolveAll(steps).map((element, index) =>
        ({ index, ...describe(element, steps.concat([{ nth: index }])) })) };
    } catch (e) {
      return { selector, matches: [], error: failure(e) };
    }
  });

  const label_walk = arg.label_words.map((word) => {
    try {
      const textSteps = base.concat([{ selector: 'text=' + word }]);
      const matches = engine.resolveAll(textSteps).map((match, index) => {
        const levels = [];
        let current = match;
        let steps = textSteps.concat([{ nth: index }]);
        for (let level = 0; level <= 4 && current; level++) {
          const wrappers = arg.control_selectors.map((selector) =>
            Array.from(current.querySelectorAll(selector), (element, position) =>
              ({ index: position, ...describe(element, steps.concat([{ selector }, { nth: position }])) })));
          levels.push({ level, self: describe(current, steps), wrappers });
          if (current === dialog) break;
          current = current.parentElement;
          steps = steps.concat([{ selector: 'xpath=..' }]);
        }
        return { index, levels };
      });
      return { word, matches };
    } catch (e) {
      return { word, matches: [], error: failure(e) };
    }
  });
  return { selector_pass, label_walk };
}
