// Watches the document for changes and reports them through the binding named in
// `options.binding`, at most once per `options.reportMs`. Evaluated on the root
// element at the start of every wait between poll cycles; it installs itself once
// per document and answers how many changes it has counted. It also counts, per image
// element, the changes of its picture (a new source or a finished load), which the
// image probe reads, so two equal looks are known to have seen one picture.
(root, options) => {
  const world = globalThis;
  if (!world.__morvaneChangeWatch) {
    const watch = { count: 0, reportDue: false };
    const pictures = new WeakMap();
    world.__morvanePictureChanges = pictures;
    const pictureChanged = (img) => pictures.set(img, (pictures.get(img) || 0) + 1);
    const imagesIn = (node) => {
      if (!node || node.nodeType !== 1) return [];
      return node.tagName === 'IMG' ? [node] : Array.from(node.getElementsByTagName('img'));
    };
    const report = () => {
      watch.count += 1;
      if (watch.reportDue) return;
      watch.reportDue = true;
      setTimeout(() => {
        watch.reportDue = false;
        const binding = world[options.binding];
        if (typeof binding === 'function') binding(String(watch.count));
      }, options.reportMs);
    };
    const observer = new MutationObserver((records) => {
      let counted = false;
      for (const record of records) {
        // The program's own marks are not the page's changes.
        if (record.type === 'attributes' && String(record.attributeName).startsWith('data-morvane-')) continue;
        counted = true;
        if (record.type === 'attributes' && record.target.tagName === 'IMG' &&
            (record.attributeName === 'src' || record.attributeName === 'srcset')) {
          pictureChanged(record.target);
        }
        for (const node of record.addedNodes) imagesIn(node).forEach(pictureChanged);
      }
      if (counted) report();
    });
    observer.observe(document.documentElement || document,
                     { subtree: true, childList: true, attributes: true, characterData: true });
    // A picture that finished loading changes what the page shows without a mutation.
    document.addEventListener('load', (event) => {
      if (event.target && event.target.tagName === 'IMG') {
        pictureChanged(event.target);
        report();
      }
    }, true);
    world.__morvaneChangeWatch = watch;
  }
  return world.__morvaneChangeWatch.count;
}
