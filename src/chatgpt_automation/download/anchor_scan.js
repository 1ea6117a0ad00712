// Every image the image selectors match in the whole page, with its current
// source, natural size and box, so that a re-rendered generated image can be
// found again. Runs on the document element in the driver's isolated world.
(root, arg) => {
  const engine = globalThis.__cdpSelectorEngine;
  return arg.selectors.map((selector) => {
    try {
      return { selector, images: engine.resolveAll([{ selector }]).map((image, index) => {
        const box = engine.run([{ selector }, { nth: index }], 'boundingBox').value;
        return {
          index,
          source: image.currentSrc || image.src || '',
          natural_width: image.naturalWidth || 0,
          natural_height: image.naturalHeight || 0,
          box: box && box.width > 0 && box.height > 0 ? box : null,
        };
      }) };
    } catch (e) {
      return { selector, images: [], error: String(e.message || e) };
    }
  });
}
