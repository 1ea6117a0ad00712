// Looks for a backdrop that belongs to the share dialog and still blocks the
// page: every overlay-like element, judged by visibility, relation to the
// dialog (or the root the close step marked), pointer events and whether it is
// the topmost element at the viewport's centre.
() => {
  const dialog = document.querySelector(
    '[role="dialog"], dialog, [data-morvane-share-root] > [data-morvane-share-dialog]');
  const capturedRoot = document.querySelector('[data-morvane-share-root]');
  const dialogParent = (dialog && dialog.parentElement) || capturedRoot;
  const width = window.innerWidth, height = window.innerHeight;
  const centre = document.elementFromPoint(width / 2, height / 2);
  const candidates = document.querySelectorAll(
    '[data-radix-dialog-overlay], [data-state="open"], [class*="backdrop"], [class*="overlay"]');
  return Array.from(candidates, (element, i) => {
    const style = getComputedStyle(element);
    const rect = element.getBoundingClientRect();
    const opacity = style.opacity === '' ? 1 : Number(style.opacity);
    const visible = style.display !== 'none' && style.visibility !== 'hidden' && !(opacity <= 0) &&
      rect.width > 0 && rect.height > 0;
    const backdropStyle = element.matches('[data-radix-dialog-overlay], [class*="backdrop"]');
    const sameRoot = (!!dialogParent && element.parentElement === dialogParent) ||
      (!!dialog && element.contains(dialog));
    const fixedInset = style.position === 'fixed' && rect.width >= 0.8 * width && rect.height >= 0.8 * height;
    const pointerEvents = style.pointerEvents !== 'none';
    const blocksCentre = !!centre && (centre === element || element.contains(centre));
    const related = (sameRoot || (!!capturedRoot && element.parentElement === capturedRoot)) &&
      (backdropStyle || fixedInset);
    let reason = 'share_backdrop';
    if (!visible) reason = 'hidden';
    else if (!related) reason = 'unrelated_container';
    else if (!pointerEvents) reason = 'pointer_events_none';
    else if (!blocksCentre) reason = 'does_not_block_hit_test';
    return {
      identity: element.id || element.getAttribute('data-testid') || element.tagName.toLowerCase() + ':' + i,
      box: { x: rect.x, y: rect.y, width: rect.width, height: rect.height },
      same_root: sameRoot,
      related,
      pointer_events: pointerEvents,
      fixed_inset: fixedInset,
      backdrop_style: backdropStyle,
      blocks_centre: blocksCentre,
      blocking: reason === 'share_backdrop',
      reason,
    };
  });
}
