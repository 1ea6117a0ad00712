// Every labelled button of the page judged as the share control of a generated image:
// by wording, place, size and its tie (reply or card) to the nearest qualifying image.
// Called as ({scopes}); accepted controls are marked with a new id on every scan.
(arg) => {
  const s = arg.scopes;
  const norm = (v) => String(v || '').toLowerCase().replace(/\s+/g, ' ').trim();
  const shown = (el, rect) => {
    const style = getComputedStyle(el);
    const opacity = style.opacity === '' ? 1 : Number(style.opacity);
    return style.display !== 'none' && style.visibility !== 'hidden' && opacity > 0 && rect.width > 0 && rect.height > 0;
  };
  const gap = (a, b) => Math.hypot(Math.max(a.left - b.right, b.left - a.right, 0),
    Math.max(a.top - b.bottom, b.top - a.bottom, 0));
  const boxOf = (r) => ({ x: r.x, y: r.y, width: r.width, height: r.height });

  const images = Array.from(document.querySelectorAll('img'))
    .map((img) => ({ img, rect: img.getBoundingClientRect() }))
    .filter(({ img, rect }) => shown(img, rect) && img.naturalWidth >= 256 && img.naturalHeight >= 256)
    .map((entry) => ({ ...entry, response: entry.img.closest(s.response), card: entry.img.closest(s.card) }));

  const controls = Array.from(document.querySelectorAll('button[aria-label]'));
  const labelledButtonCount = controls.length;
  for (const el of document.querySelectorAll('[role="button"][aria-label]')) if (!controls.includes(el)) controls.push(el);

  const summary = { raw_controls: controls.length, aria_match: 0, visible: 0, enabled: 0, viewport: 0, bbox_ok: 0,
    scope_ok: 0, distance_ok: 0, no_aria_match: 0, sidebar_removed: 0, header_removed: 0, nav_removed: 0,
    composer_removed: 0, hidden_removed: 0, disabled_removed: 0, viewport_removed: 0, bbox_too_small_removed: 0,
    bbox_too_large_removed: 0, bbox_removed: 0, distance_removed: 0 };
  const stamp = Date.now();
  const rawControls = [];
  const candidates = [];
  controls.forEach((el, index) => {
    const label = (el.getAttribute('aria-label') || '').trim();
    const semantic = norm(label);
    const rect = el.getBoundingClientRect();
    const visible = shown(el, rect);
    const disabled = !!el.disabled || el.hasAttribute('disabled') || norm(el.getAttribute('aria-disabled')) === 'true';
    const inViewport = rect.right > 0 && rect.bottom > 0 && rect.left < innerWidth && rect.top < innerHeight;
    const ariaMatch = semantic.includes('공유') || semantic.includes('share');
    const tooSmall = rect.width < 20 || rect.height < 20;
    const tooLarge = rect.width > 100 || rect.height > 100;
    const inSidebar = !!el.closest(s.sidebar);
    const inHeader = !!el.closest('header');
    const inNav = !!el.closest('nav');
    const inComposer = !!el.closest(s.composer);
    const inConversationToolbar = !!el.closest(s.conversationToolbar);
    const globalChatShareButton = norm(el.getAttribute('data-testid')) === 'share-chat-button';
    const response = el.closest(s.response);
    const card = el.closest(s.card);
    let nearest = null;
    for (const image of images) {
      const sameResponse = !!response && response === image.response;
      const sameCard = !!(card && image.card) && (card === image.card || card.contains(image.img) || image.card.contains(el));
      const distance = gap(rect, image.rect);
      const rank = (sameResponse ? -1000 : 0) + (sameCard ? -1000 : 0) + distance;
      if (!nearest || rank < nearest.rank) nearest = { rank, sameResponse, sameCard, distance };
    }
    const structurallyLinked = !!nearest && (nearest.sameResponse || nearest.sameCard);
    const reasons = [];
    if (!ariaMatch) reasons.push('no_aria_match');
    if (globalChatShareButton) reasons.push('global_chat_share_button');
    if (inSidebar) reasons.push('sidebar');
    if (inHeader || inConversationToolbar) reasons.push('conversation_header_action');
    if (inNav) reasons.push('nav');
    if (inComposer) reasons.push('composer');
    if (!visible) reasons.push('hidden');
    if (disabled) reasons.push('disabled');
    if (!inViewport) reasons.push('viewport');
    if (tooSmall) reasons.push('bbox_too_small');
    if (tooLarge) reasons.push('bbox_too_large');
    if (!structurallyLinked) reasons.push('not_linked_to_generated_image');

    if (!ariaMatch) summary.no_aria_match++;
    else {
      summary.aria_match++;
      const scopeOk = !inSidebar && !inHeader && !inNav && !inComposer && !inConversationToolbar && !globalChatShareButton;
      if (visible) { summary.visible++; if (!disabled) { summary.enabled++; if (inViewport) { summary.viewport++;
        if (!tooSmall && !tooLarge) { summary.bbox_ok++; if (scopeOk) { summary.scope_ok++;
          if (structurallyLinked) summary.distance_ok++; } } } } }
      if (inSidebar) summary.sidebar_removed++;
      if (inHeader || inConversationToolbar) summary.header_removed++;
      if (inNav) summary.nav_removed++;
      if (inComposer) summary.composer_removed++;
      if (!visible) summary.hidden_removed++;
      if (disabled) summary.disabled_removed++;
      if (!inViewport) summary.viewport_removed++;
      if (tooSmall) summary.bbox_too_small_removed++;
      if (tooLarge) summary.bbox_too_large_removed++;
      if (tooSmall || tooLarge) summary.bbox_removed++;
      if (!structurallyLinked) summary.distance_removed++;
    }
    const record = {
      index, tagName: el.tagName.toLowerCase(), ariaLabel: label, title: el.getAttribute('title') || '',
      role: el.getAttribute('role') || '', dataTestid: el.getAttribute('data-testid') || '',
      className: String(el.getAttribute('class') || '').slice(0, 160), visible, disabled, inViewport,
      exactKorean: semantic === '이 이미지 공유', ariaMatch, globalChatShareButton, inHeader, inNav, inSidebar,
      inComposer, inConversationToolbar, sameResponse: !!nearest && nearest.sameResponse,
      sameCard: !!nearest && nearest.sameCard, imageDistance: nearest ? nearest.distance : null, structurallyLinked,
      domPath: el.id ? '#' + el.id : el.tagName.toLowerCase() + '[aria-label="' + label + '"]',
      bbox: boxOf(rect), rejectReasons: reasons, accepted: reasons.length === 0,
    };
    rawControls.push(record);
    if (record.accepted) {
      const stableId = 'mrv-direct-share-' + stamp + '-' + index;
      el.setAttribute('data-morvane-direct-share-id', stableId);
      const { index: _i, ariaMatch: _a, rejectReasons: _r, accepted: _c, ...fields } = record;
      candidates.push({ ...fields, stableId, candidateIndex: index, order: candidates.length });
    }
  });
  const key = (c) => (c.exactKorean ? 0 : 1) - (c.sameCard ? 2 : 0) - (c.sameResponse ? 1 : 0);
  const far = (c) => (c.imageDistance === null ? 1e9 : c.imageDistance);
  candidates.sort((a, b) => key(a) - key(b) || far(a) - far(b) || a.order - b.order);
  summary.final_candidate = candidates.length;
  return {
    rawButtonCount: labelledButtonCount,
    rawRoleButtonCount: controls.length - labelledButtonCount,
    rawControlCount: controls.length,
    ariaLabels: rawControls.map((c) => c.ariaLabel),
    titles: rawControls.map((c) => c.title),
    rawControls, summary, candidateCount: candidates.length, candidates,
  };
}
