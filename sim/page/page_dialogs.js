// The page_dialogs scenario: while an answer is being generated the page raises alert()
// and confirm(), then tries to reload itself behind a beforeunload guard. A program that
// dismisses every dialog keeps the page, and the generation goes on; one that accepts
// the beforeunload dialog loses the answer it was waiting for.
(() => {
  'use strict';

  const config = JSON.parse(document.getElementById('sim-config').textContent);
  if (!config.scenario.dialogs_during_generation) return;

  const guard = (event) => {
    event.preventDefault();
    event.returnValue = '';
  };
  let raised = false;

  function raiseDialogs() {
    raised = true;
    window.addEventListener('beforeunload', guard);
    setTimeout(() => alert('생성 중 알림'), 150);
    setTimeout(() => confirm('계속하시겠습니까?'), 300);
    setTimeout(() => location.reload(), 450);
  }

  function generationEnded() {
    raised = false;
    window.removeEventListener('beforeunload', guard);
  }

  // Generation runs while an assistant turn is busy.
  new MutationObserver(() => {
    const busy = document.querySelector("[data-message-author-role='assistant'][aria-busy='true']");
    if (busy && !raised) raiseDialogs();
    if (!busy && raised) generationEnded();
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-busy'] });
})();
