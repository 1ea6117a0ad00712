// The close-control candidates of a share dialog in one pass: for each close
// selector, its matches inside the dialog with their visibility, box, enabled
// state, words and whether they hold an icon. Runs on the dialog element in the
// driver's isolated world; the program picks the control.
(dialog, arg) => {
  const engine = globalThis.__cdpSelectorEngine;
  const attribute = (element, name) => element.getAttribute(name) || '';
  const positive = (box) => (box && box.width > 0 && box.height > 0 ? box : null);
  const passes = arg.selectors.map((selector) => {
    try {
      const steps = arg.dialog_steps.concat([{ selector }]);
      return { selector, matches: engine.resolveAll(steps).map((element, index) => {
        const own = steps.concat([{ nth: index }]);
        const visible = !!engine.run(own, 'visible').value;
        return {
          index,
          visible,
          box: positive(engine.run(own, 'boundingBox').value),
          enabled: !!engine.run(own, 'enabled').value,
          words: [attribute(element, 'aria-label'), attribute(element, 'title'), attribute(element, 'data-testid')]
            .join(' '),
          text: visible ? (element.innerText ?? '') : '',
          has_icon: !!element.querySelector('svg'),
        };
      }) };
    } catch (e) {
      return { selector, matches: [], error: String(e.message || e) };
    }
  });
  return { dialog_box: positive(engine.run(arg.dialog_steps, 'boundingBox').value), passes };
}
