// Reads the latest reply when the page scan found no image in it: whether anything
// still says the reply is underway (an image element, a busy or loading signal in the
// reply, a stop control on the page) and its rendered text. Evaluated on the reply.
(reply, tables) => {
  const shown = (element) => {
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    return rect.width > 0 && rect.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
  };
  const matchesIn = (root, selectors, includeRoot) => selectors.some((selector) => {
    try {
      if (includeRoot && root.matches && root.matches(selector)) return true;
      return Array.from(root.querySelectorAll(selector)).some(shown);
    } catch (error) {
      return false;  // a selector this engine does not know
    }
  });
  const hasImage = tables.imageSelectors.some((selector) => {
    try {
      return reply.querySelector(selector) !== null;
    } catch (error) {
      return false;
    }
  });
  return {
    hasImage,
    busy: matchesIn(reply, tables.busySelectors, true),
    stopControl: matchesIn(document, tables.stopSelectors, false),
    text: reply.innerText || '',
  };
}
