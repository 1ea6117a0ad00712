// Where one control sits in the page: header, navigation, sidebar, composer, toolbar,
// and the test ids of its closest reply and card. Called as (element, {scopes}).
(el, arg) => {
  const s = arg.scopes;
  const inside = (selector) => !!el.closest(selector);
  const testidOf = (selector) => {
    const found = el.closest(selector);
    return (found && found.getAttribute('data-testid')) || '';
  };
  return {
    ariaLabel: el.getAttribute('aria-label') || '',
    dataTestid: el.getAttribute('data-testid') || '',
    inHeader: inside('header'),
    inNav: inside('nav'),
    inSidebar: inside(s.sidebar),
    inComposer: inside(s.composer),
    inConversationToolbar: inside(s.conversationToolbar),
    nearestResponse: testidOf(s.response),
    nearestCard: testidOf(s.card),
  };
}
