// The controls around one image whose label names an image share or image download,
// each marked with a stable id and judged for its structural link to the image.
// Called as (image, {scopes}); returns the generated_image_action_batch_v1 mapping.
(image, arg) => {
  const s = arg.scopes;
  const norm = (v) => String(v || '').toLowerCase().replace(/\s+/g, ' ').trim();
  const rectOf = (el) => el.getBoundingClientRect();
  const gap = (a, b) => {
    const dx = Math.max(a.left - b.right, b.left - a.right, 0);
    const dy = Math.max(a.top - b.bottom, b.top - a.bottom, 0);
    return Math.hypot(dx, dy);
  };
  const semantic = (el) => norm([el.getAttribute('aria-label'), el.getAttribute('title'),
    el.getAttribute('data-testid'), el.textContent].join(' '));
  const explicitType = (text) => {
    if (['이 이미지 공유', 'share this image', 'share image'].some((w) => text.includes(w))) return 'share';
    if (['이미지 다운로드', 'download image'].some((w) => text.includes(w))) return 'download';
    return null;
  };
  const hardExclusion = (el, text) => {
    if (norm(el.getAttribute('data-testid')) === 'share-chat-button') return 'global_chat_share_button';
    if (el.closest('header')) return 'conversation_header_action';
    if (el.closest('nav')) return 'navigation_action';
    if (el.closest(s.sidebar)) return 'sidebar_action';
    if (text.includes('app download') || text.includes('앱 다운로드')) return 'app_download';
    if (text.includes('profile') || text.includes('프로필')) return 'profile_action';
    if (text.includes('conversation options') || text.includes('대화 옵션')) return 'conversation_options';
    if (text.includes('pdf')) return 'pdf_action';
    if (text.includes('project') || text.includes('프로젝트')) return 'project_action';
    return '';
  };
  const commonAncestor = (a, b) => {
    const depths = new Map();
    for (let el = a, d = 0; el && d <= 12; el = el.parentElement, d++) depths.set(el, d);
    for (let el = b, d = 0; el && d <= 12; el = el.parentElement, d++) {
      if (depths.has(el)) return { element: el, imageDepth: depths.get(el), controlDepth: d };
    }
    return null;
  };
  const MEDIA = ['figure', '[data-testid*="image"]', '[class*="media"]', '[class*="image"]',
    '[class*="rounded"]', '[class*="aspect"]'].join(', ');
  const mediaOf = (el) => el.closest(MEDIA) || el.parentElement;
  const imageMedia = mediaOf(image);
  const imageResponse = image.closest(s.response);
  const imageRect = rectOf(image);

  const roots = [];
  for (let el = image.parentElement; el && roots.length < 8; el = el.parentElement) roots.push(el);
  if (imageResponse) roots.push(imageResponse);
  const collected = [];
  const seen = new Set();  // every control looked at once, collected or not: the roots nest
  for (const root of roots) {
    for (const el of root.querySelectorAll('button[aria-label], [role="button"][aria-label], a[aria-label]')) {
      if (collected.length >= 40) break;
      if (seen.has(el)) continue;
      seen.add(el);
      const text = semantic(el);
      const type = explicitType(text);
      if (!type) continue;
      collected.push({ el, text, type });
    }
    if (collected.length >= 40) break;
  }

  // Marks are written after every read, so that no read waits for a style recalculation.
  const marks = [];
  const ids = (globalThis.__morvaneGeneratedActionIds = globalThis.__morvaneGeneratedActionIds || new WeakMap());
  const observations = [];
  const accepted = [];
  collected.forEach(({ el, text, type }, index) => {
    const rect = rectOf(el);
    const style = getComputedStyle(el);
    const opacity = style.opacity === '' ? 1 : Number(style.opacity);
    const visible = el.isConnected && style.display !== 'none' && style.visibility !== 'hidden' &&
      opacity > 0 && rect.width > 0 && rect.height > 0;
    const disabled = !!el.disabled || el.hasAttribute('disabled') || norm(el.getAttribute('aria-disabled')) === 'true';
    const inViewport = rect.right > 0 && rect.bottom > 0 && rect.left < innerWidth && rect.top < innerHeight;
    const controlMedia = mediaOf(el);
    const sameMediaWrapper = !!(imageMedia && controlMedia) &&
      (imageMedia === controlMedia || imageMedia.contains(el) || controlMedia.contains(image));
    const common = commonAncestor(image, el);
    const depthSum = common ? common.imageDepth + common.controlDepth : Infinity;
    const commonRect = common ? rectOf(common.element) : null;
    const sameVisualCard = !!common && depthSum <= 12 &&
      commonRect.width <= Math.max(imageRect.width + 500, imageRect.width * 2.5) &&
      commonRect.height <= Math.max(imageRect.height + 350, imageRect.height * 2.5);
    const distance = gap(imageRect, rect);
    const bboxIntersection = distance === 0;
    let overlayRelationship = false;
    if (common && distance <= 32 && depthSum <= 12) {
      const position = getComputedStyle(common.element).position;
      const ancestorClass = norm(common.element.getAttribute('class'));
      const parentClass = norm(el.parentElement && el.parentElement.getAttribute('class'));
      overlayRelationship = position === 'relative' || position === 'absolute' ||
        ancestorClass.includes('relative') || parentClass.includes('overlay');
    }
    const sameResponse = !!imageResponse && el.closest(s.response) === imageResponse;
    const structurallyLinked = sameMediaWrapper || sameVisualCard || overlayRelationship ||
      (sameResponse && distance <= 32);
    const inComposer = !!el.closest(s.composer);
    let reason = hardExclusion(el, text);
    if (!reason && !visible) reason = 'hidden';
    if (!reason && disabled) reason = 'disabled';
    if (!reason && !inViewport) reason = 'outside_viewport_after_scroll';
    if (!reason && !structurallyLinked) reason = 'not_linked_to_generated_image';
    if (!ids.has(el)) {
      globalThis.__morvaneGeneratedActionIdCounter = (globalThis.__morvaneGeneratedActionIdCounter || 0) + 1;
      ids.set(el, 'mrv-generated-action-' + globalThis.__morvaneGeneratedActionIdCounter);
    }
    const stableId = ids.get(el);
    marks.push([el, stableId]);
    const observation = {
      index, stableId, actionType: type,
      aria: el.getAttribute('aria-label') || '', title: el.getAttribute('title') || '',
      dataTestid: el.getAttribute('data-testid') || '', role: el.getAttribute('role') || '',
      tagName: el.tagName.toLowerCase(),
      bbox: { x: rect.x, y: rect.y, width: rect.width, height: rect.height },
      imageDistance: distance, sameMediaWrapper, sameVisualCard, overlayRelationship, bboxIntersection,
      sameResponse, inComposer, structurallyLinked, visible, disabled, inViewport, reason,
    };
    observations.push(observation);
    if (!reason) {
      const score = (sameMediaWrapper ? 400 : 0) + (overlayRelationship ? 300 : 0) +
        (sameVisualCard ? 200 : 0) + (sameResponse ? 100 : 0) - distance;
      accepted.push({ observation, score, order: accepted.length });
    }
  });
  for (const [el, stableId] of marks) {
    if (el.getAttribute('data-morvane-generated-action-id') !== stableId) el.setAttribute('data-morvane-generated-action-id', stableId);
  }
  accepted.sort((a, b) => b.score - a.score || a.order - b.order);
  return {
    schema: 'generated_image_action_batch_v1',
    observations,
    accepted: accepted.map((entry) => entry.observation.index),  // positions in observations
    imageBox: { x: imageRect.x, y: imageRect.y, width: imageRect.width, height: imageRect.height },
  };
}
