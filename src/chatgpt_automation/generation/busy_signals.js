// Whether the page still looks busy, over the scopes of a poll cycle, in one pass:
// a visible, enabled generation indicator inside the viewport, and the three kinds of
// loading signal. Selectors are resolved by the driver's selector engine.
(root, arg) => {
  const engine = globalThis.__cdpSelectorEngine;
  const failed = [];
  const matches = (steps, selector) => {
    try {
      return engine.resolveAll(steps.concat([{ selector }])).length;
    } catch (e) {
      failed.push({ kind: 'indicator', selector });
      return 0;
    }
  };
  const sized = (element) => {
    const rect = element.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0 ? rect : null;
  };
  const stepsOf = (steps, selector, index) => steps.concat([{ selector }, { nth: index }]);
  const viewportHeight = Number.isFinite(window.innerHeight) ? window.innerHeight : null;

  const indicatorIn = (steps) => {
    for (const selector of arg.indicatorSelectors) {
      const count = matches(steps, selector);
      for (let index = 0; index < count; index += 1) {
        const own = stepsOf(steps, selector, index);
        if (!engine.run(own, 'visible').value || !engine.run(own, 'enabled').value) continue;
        const element = engine.resolveAll(own)[0];
        const rect = element && sized(element);
        if (!rect) continue;
        if (viewportHeight !== null && (rect.top + rect.height < 0 || rect.top > viewportHeight)) continue;
        return true;
      }
    }
    return false;
  };
  let indicator = false;
  for (const scope of arg.indicatorScopes) {
    if (indicatorIn(scope)) {
      indicator = true;
      break;
    }
  }

  const loading = { spinner: false, skeleton: false, aria_busy: false };
  for (const scope of arg.loadingScopes) {
    for (const { selector, signal } of arg.loadingSelectors) {
      if (loading[signal]) continue;
      let count = 0;
      try {
        count = engine.resolveAll(scope.concat([{ selector }])).length;
      } catch (e) {
        failed.push({ kind: 'loading', selector });
        continue;
      }
      for (let index = 0; index < count && !loading[signal]; index += 1) {
        const own = stepsOf(scope, selector, index);
        if (!engine.run(own, 'visible').value) continue;
        const element = engine.resolveAll(own)[0];
        if (element && sized(element)) loading[signal] = true;
      }
    }
  }
  return { indicator, ...loading, failed };
}
