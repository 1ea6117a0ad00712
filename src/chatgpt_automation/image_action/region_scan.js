// Every clickable control around one image (or only in its edge regions), with its
// geometry, semantics, icon and structural ties to the image; each marked for the scan.
// Called as (image, {box, padding, scanId, edgeOnly, excludedWords}).
(image, arg) => {
  const p = arg.padding;
  const key = (v) => String(v || '').toLowerCase().replace(/\s+/g, ' ').trim();
  const fnv = (text) => {
    let hash = 2166136261;
    for (let i = 0; i < text.length; i++) {
      hash ^= text.charCodeAt(i);
      hash = Math.imul(hash, 16777619) >>> 0;
    }
    return hash.toString(16).padStart(8, '0');
  };
  const vw = Math.max(0, window.innerWidth || document.documentElement.clientWidth || 0);
  const vh = Math.max(0, window.innerHeight || document.documentElement.clientHeight || 0);
  const clamp = (r) => ({ left: Math.min(Math.max(r.left, 0), vw), top: Math.min(Math.max(r.top, 0), vh),
    right: Math.min(Math.max(r.right, 0), vw), bottom: Math.min(Math.max(r.bottom, 0), vh) });
  const b = arg.box;
  const left = b.x, top = b.y, right = b.x + b.width, bottom = b.y + b.height;
  const roi = clamp({ left: left - p, top: top - p, right: right + p, bottom: bottom + p });
  const regions = [
    ['bottom_right', clamp({ left: right - p, top: bottom - p, right: right + p, bottom: bottom + p })],
    ['top_right', clamp({ left: right - p, top: top - p, right: right + p, bottom: top + p })],
    ['bottom_action_row', clamp({ left: left - p, top: bottom - 80, right: right + p, bottom: bottom + p })],
  ];
  const intersects = (r, region) => r.right >= region.left && r.left <= region.right &&
    r.bottom >= region.top && r.top <= region.bottom;
  const regionStats = {};
  for (const [name] of regions) regionStats[name] = { roiIntersectionCount: 0, eligibleCandidateCount: 0 };

  const common = (a, c) => {
    const depths = new Map();
    for (let el = a, d = 0; el && d <= 12; el = el.parentElement, d++) depths.set(el, d);
    for (let el = c, d = 0; el && d <= 12; el = el.parentElement, d++) {
      if (depths.has(el)) return { element: el, imageDepth: depths.get(el), controlDepth: d };
    }
    return null;
  };
  const RESPONSE = '[data-message-author-role="assistant"], article[data-testid*="conversation-turn-assistant"], article';
  const CONTAINER = 'figure, [data-testid*="image"], [class*="image"], [class*="group"], [class*="relative"]';
  const CONTROL = 'button, a, [role="button"]';
  const imageResponse = image.closest(RESPONSE);
  const imageContainer = image.closest(CONTAINER) || image.parentElement;
  const containerIdentity = (c) => {
    if (!c) return '';
    if (c.id) return c.id;
    const testid = c.getAttribute('data-testid');
    if (testid) return testid;
    return String(c.getAttribute('class') || '').slice(0, 120);
  };
  const imageArea = Math.max(1, b.width * b.height);
  const excluded = (arg.excludedWords || []).filter((w) => w);

  const controls = Array.from(document.querySelectorAll(CONTROL));
  const candidates = [];
  const marks = [];  // written after every read, so that no read waits for a style recalculation
  controls.forEach((el, pageIndex) => {
    const rect = el.getBoundingClientRect();
    const r = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    const tag = el.tagName.toLowerCase();
    const role = el.getAttribute('role') || '';
    const buttonLike = tag === 'button' || tag === 'a' || role === 'button';
    const style = getComputedStyle(el);
    const opacity = style.opacity === '' ? 1 : Number(style.opacity);
    const visible = style.visibility !== 'hidden' && style.display !== 'none' && opacity > 0 &&
      rect.width > 0 && rect.height > 0;
    const inRoi = intersects(r, roi);
    let edgeRegion = '';
    for (const [name, region] of regions) {
      if (intersects(r, region)) { edgeRegion = name; regionStats[name].roiIntersectionCount++; break; }
    }
    if (arg.edgeOnly ? !edgeRegion : (!visible || !inRoi)) return;

    const response = el.closest(RESPONSE);
    const container = el.closest(CONTAINER);
    const disabled = !!el.disabled || el.hasAttribute('disabled') || key(el.getAttribute('aria-disabled')) === 'true';
    const tabIndex = el.tabIndex;
    const clickable = buttonLike && !disabled &&
      (tag === 'button' || role === 'button' || (tag === 'a' && (el.hasAttribute('href') || tabIndex >= 0)));
    const ratio = rect.height ? rect.width / rect.height : 0;
    const compact = rect.width >= 20 && rect.width <= 80 && rect.height >= 20 && rect.height <= 80 &&
      ratio >= 0.6 && ratio <= 1.6;
    const containsImage = el !== image && el.contains(image);
    const className = String(el.getAttribute('class') || '');
    const textContent = (el.textContent || '').trim().slice(0, 160);
    const sameRect = Math.abs(rect.x - b.x) <= 4 && Math.abs(rect.y - b.y) <= 4 &&
      Math.abs(rect.width - b.width) <= 4 && Math.abs(rect.height - b.height) <= 4;
    const imageRectRatio = (rect.width * rect.height) / imageArea;
    const oversized = imageRectRatio >= 0.25 || rect.width >= b.width / 2 || rect.height >= b.height / 2;
    const descendantControlCount = el.querySelectorAll(CONTROL).length;
    const ancestor = common(image, el);
    const ancestorRect = ancestor ? ancestor.element.getBoundingClientRect() : null;
    const sharedVisualCard = !!ancestor && ancestor.element !== document.body &&
      ancestor.element !== document.documentElement && ancestorRect.width > 0 && ancestorRect.height > 0 &&
      ancestorRect.width <= b.width + 2 * p && ancestorRect.height <= b.height + 2 * p;

    const svg = el.querySelector('svg');
    const paths = svg ? Array.from(svg.querySelectorAll('path')).map((path) => path.getAttribute('d') || '').join('|') : '';
    const markup = svg ? svg.outerHTML.slice(0, 600) : '';
    const svgIcon = (svg && svg.getAttribute('data-icon')) || el.getAttribute('data-icon') || '';
    const svgClass = svg ? String(svg.getAttribute('class') || '') : '';
    const hintText = key([svgIcon, svgClass, markup].join(' '));
    const svgDownloadHint = /download/.test(hintText) || /arrow[-_ ]?down/.test(hintText) ||
      /chevron[-_ ]?down/.test(hintText);

    let preReject = '';
    if (!visible) preReject = 'hidden';
    else if (disabled) preReject = 'disabled';
    else if (!buttonLike) preReject = 'not_button_like';
    else if (!clickable) preReject = 'not_clickable';
    else if (sameRect) preReject = 'same_as_image_rect';
    else if (containsImage) preReject = 'contains_full_image';
    else if (oversized) preReject = 'oversized_container';
    else if (descendantControlCount > 0) preReject = 'has_descendant_button';
    else if (!compact) preReject = 'not_compact';
    // innerText lays the element out: only a control that passed the geometry needs it;
    // the others report their text content.
    const innerText = preReject || !textContent ? textContent : (el.innerText || '').trim().slice(0, 160);
    if (!preReject) {
      const semantic = key([el.getAttribute('aria-label'), el.getAttribute('title'), el.getAttribute('data-testid'),
        innerText, textContent, className, el.getAttribute('data-state')].join(' '));
      if (excluded.some((w) => semantic.includes(w))) preReject = 'excluded_semantic';
    }

    const stableId = arg.scanId + '-' + pageIndex;
    marks.push([el, stableId]);
    if (edgeRegion && !preReject) regionStats[edgeRegion].eligibleCandidateCount++;
    const parent = el.parentElement;
    candidates.push({
      pageIndex, stableId, tag, role, buttonLike, clickable, visible, enabled: !disabled, compact,
      preRejectReason: preReject,
      ariaLabel: el.getAttribute('aria-label') || '', title: el.getAttribute('title') || '',
      dataTestid: el.getAttribute('data-testid') || '', dataState: el.getAttribute('data-state') || '',
      textContent, innerText, className: className.slice(0, 160),
      hasSvg: !!svg, svgPathCount: svg ? svg.querySelectorAll('path').length : 0,
      svgAriaHidden: svg ? svg.getAttribute('aria-hidden') || '' : '', svgViewBox: svg ? svg.getAttribute('viewBox') || '' : '',
      svgIcon, svgClass, svgLineCount: svg ? svg.querySelectorAll('line, polyline').length : 0,
      svgPathHash: paths ? fnv(paths) : '', svgMarkupHash: markup ? fnv(markup) : '', svgDownloadHint,
      disabled, imageRectRatio, containsImage, descendantControlCount,
      sameResponse: !!imageResponse && response === imageResponse,
      sameContainer: !!imageContainer && (container === imageContainer || imageContainer.contains(el) ||
        (!!container && container.contains(image))),
      edgeRegion, sharedVisualCard,
      commonAncestorTag: ancestor ? ancestor.element.tagName.toLowerCase() : '',
      commonAncestorBox: ancestorRect ? { x: ancestorRect.x, y: ancestorRect.y, width: ancestorRect.width, height: ancestorRect.height } : null,
      imageDepth: ancestor ? ancestor.imageDepth : -1, controlDepth: ancestor ? ancestor.controlDepth : -1,
      containerIdentity: containerIdentity(container),
      siblingIndex: parent ? Array.prototype.indexOf.call(parent.children, el) : -1,
      box: { x: rect.x, y: rect.y, width: rect.width, height: rect.height },
    });
  });
  for (const [el, stableId] of marks) el.setAttribute('data-morvane-roi-id', stableId);
  return { viewport: { width: vw, height: vh }, roi, candidates, rawControlCount: controls.length, regionStats };
}
