// Every image of every scope of a poll cycle in one pass: per scope and image selector
// the matches in document order, each with its visibility, its probe and whether it
// sits in one of the user's own messages. Selectors are resolved by the driver's
// selector engine, which shares this script world, so every catalogue form works.
// `probe` is the image probe function, prepended by the caller.
(root, arg) => {
  const engine = globalThis.__cdpSelectorEngine;
  const resolve = (steps) => {
    try {
      return { elements: engine.resolveAll(steps) };
    } catch (e) {
      return { elements: [], error: String(e && e.message ? e.message : e) };
    }
  };
  const userMessages = [];
  for (const selector of arg.userSelectors) userMessages.push(...resolve([{ selector }]).elements);
  const inUserMessage = (img) => userMessages.some((message) => message.contains(img));

  return arg.scopes.map((scope) => {
    const scopeFound = resolve(scope.steps).elements.length > 0;
    const selectors = arg.selectors.map((selector) => {
      if (!scopeFound) return { count: 0, images: [] };
      const steps = scope.steps.concat([{ selector }]);
      const found = resolve(steps);
      if (found.error) return { count: 0, images: [], error: found.error };
      const images = found.elements.map((img, index) => {
        const visible = !!engine.run(steps.concat([{ nth: index }]), 'visible').value;
        return visible ? { visible, probe: probe(img), inUserMessage: inUserMessage(img) } : { visible };
      });
      return { count: found.elements.length, images };
    });
    return { found: scopeFound, selectors };
  });
}
