// The page error check in one pass, in its fixed order: CAPTCHA, security check, then in
// the reply newer than the snapshot usage limit, policy refusal, failed generation and an
// error element, then an error alert anywhere. Reads only; changes nothing in the page.
// Selectors are resolved by the driver's selector engine, which shares this script world.
(root, arg) => {
  const engine = globalThis.__cdpSelectorEngine;
  const failed = [];
  const all = (steps) => {
    try {
      return engine.resolveAll(steps);
    } catch (e) {
      failed.push(steps[steps.length - 1].selector);
      return [];
    }
  };
  const visible = (steps) => {
    try {
      return !!engine.run(steps, 'visible').value;
    } catch (e) {
      return false;
    }
  };
  // A table is visible in a scope when one selector's first match there is visible.
  const tableVisible = (scope, table) =>
    table.some((selector) => visible(scope.concat([{ selector }, { nth: 0 }])));

  // An element with a size whose rendered text holds one of the error words.
  const errorElement = (scope, table) => {
    for (const selector of table) {
      const steps = scope.concat([{ selector }]);
      const matches = all(steps);
      for (let index = 0; index < matches.length; index += 1) {
        if (!visible(steps.concat([{ nth: index }]))) continue;
        const element = matches[index];
        const rect = element.getBoundingClientRect();
        const text = String(element.innerText ?? element.textContent ?? '');
        const lower = text.toLowerCase();
        if (rect.width > 0 && rect.height > 0 && arg.errorWords.some((word) => lower.includes(word)))
          return { selector, textLength: text.length };
      }
    }
    return null;
  };

  const page = [];
  let reply = null;
  let replyElement = null;
  for (const selector of arg.assistant) {
    if (!visible([{ selector }, { nth: 0 }])) continue;
    const matches = all([{ selector }]);
    const newer = arg.snapshotAssistantCount === null || matches.length > arg.snapshotAssistantCount;
    if (matches.length > 0 && newer) {
      reply = [{ selector }, { nth: -1 }];
      replyElement = matches[matches.length - 1];
    }
    break;
  }
  // The reply's own words, for a notice that says when it lifts.
  const replyText = () =>
    String(replyElement?.innerText ?? replyElement?.textContent ?? '').slice(0, arg.noticeMaxLength);

  const report = (code, scopeName, element) => {
    const found = { code, failed };
    if (!element) return found;
    Object.assign(found, { scopeName, selector: element.selector, textLength: element.textLength });
    found.newAssistantExists = reply !== null;
    found.image = { exists: false, complete: false, width: 0, height: 0 };
    if (reply) {
      for (const selector of arg.imageSelectors) {
        const images = all(reply.concat([{ selector }]));
        if (!images.length) continue;
        const img = images[images.length - 1];
        found.image = { exists: true, complete: !!img.complete, width: img.naturalWidth || 0, height: img.naturalHeight || 0 };
        break;
      }
    }
    found.downloadButtonFound = reply !== null && tableVisible(reply, arg.downloadSelectors);
    found.generationIndicatorVisible = tableVisible(page, arg.indicatorSelectors);
    return found;
  };

  if (tableVisible(page, arg.captcha)) return report('CAPTCHA_REQUIRED');
  if (tableVisible(page, arg.security)) return report('SECURITY_REQUIRED');
  if (reply) {
    if (tableVisible(reply, arg.usage)) return Object.assign(report('USAGE_LIMIT_REACHED'), { notice: replyText() });
    if (tableVisible(reply, arg.policy)) return report('POLICY_REFUSAL');
    if (!arg.ignoreFailed && tableVisible(reply, arg.failed)) return report('IMAGE_GENERATION_FAILED');
    const inReply = errorElement(reply, arg.responseError);
    if (inReply) return report('CHATGPT_ERROR', 'latest_assistant', inReply);
  }
  const alert = errorElement(page, arg.activeAlert);
  if (alert) return report('CHATGPT_ACTIVE_ERROR_ALERT', 'active_alert', alert);
  return { code: null, failed };
}
