// Reads one image element for the generation monitor. Evaluated on the image; the
// identity map lives in this script world's globals, so an element keeps its identity
// from one poll cycle to the next while the document lives.
(img) => {
  const rect = img.getBoundingClientRect();
  const parent = img.parentElement;
  const parentRect = parent ? parent.getBoundingClientRect() : rect;
  const style = getComputedStyle(img);
  if (!globalThis.__morvaneImageIds) {
    globalThis.__morvaneImageIds = new WeakMap();
    globalThis.__morvaneImageIdCounter = 0;
  }
  let identity = globalThis.__morvaneImageIds.get(img);
  if (!identity) {
    globalThis.__morvaneImageIdCounter += 1;
    identity = `mrv-img-${globalThis.__morvaneImageIdCounter}`;
    globalThis.__morvaneImageIds.set(img, identity);
  }
  const relativeTop = parent ? rect.top - parentRect.top : 0;
  const number = (value) => (Number.isFinite(value) ? value : 0);
  return {
    complete: !!img.complete,
    naturalWidth: number(img.naturalWidth),
    naturalHeight: number(img.naturalHeight),
    src: typeof img.src === 'string' ? img.src : '',
    currentSrc: img.currentSrc || (typeof img.src === 'string' ? img.src : '') || '',
    boundingWidth: number(rect.width),
    boundingHeight: number(rect.height),
    boundingTop: number(rect.top),
    boundingLeft: number(rect.left),
    relativeTop: number(relativeTop),
    opacity: String(style.opacity ?? ''),
    visibility: String(style.visibility ?? ''),
    elementIdentity: identity,
    containerClass: parent && typeof parent.className === 'string' ? parent.className : '',
    containerState: (parent && parent.getAttribute('data-state')) || '',
    // Kept by the page change watch: a source flipped away and back still counts.
    changeCount: (globalThis.__morvanePictureChanges && globalThis.__morvanePictureChanges.get(img)) || 0,
  };
}
