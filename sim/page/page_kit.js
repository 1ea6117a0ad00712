// Building blocks of the simulated chat page: DOM helpers, toasts and modal dialogs.
// The page script (app.js) takes them from window.SimKit.
(() => {
  'use strict';

  const config = JSON.parse(document.getElementById('sim-config').textContent);
  const T = window.SimStrings[config.scenario.language] || window.SimStrings.ko;
  const ICONS = window.SimIcons;

  // ---- small DOM helpers ---------------------------------------------------

  function h(tag, attrs, ...children) {
    const el = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'text') el.textContent = value;
      else if (key === 'style') el.style.cssText = value;
      else if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
      else el.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      el.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return el;
  }

  function icon(name, size = 20) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', String(size));
    svg.setAttribute('height', String(size));
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '2');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    svg.innerHTML = ICONS[name];
    return svg;
  }

  function iconButton(label, iconName, attrs = {}) {
    return h('button', { type: 'button', class: 'icon-button', 'aria-label': label, ...attrs }, icon(iconName, 18));
  }

  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function setCookie(name, value) {
    document.cookie = value === null ? `${name}=; Path=/; Max-Age=0` : `${name}=${value}; Path=/; SameSite=Lax`;
  }

  function fitBox(width, height, maxWidth, maxHeight) {
    const scale = Math.min(maxWidth / width, maxHeight / height, 1);
    return { width: Math.round(width * scale), height: Math.round(height * scale) };
  }

  function triggerDownload(url) {
    // A plain link to an attachment response: the browser saves it under the server's name.
    const link = h('a', { href: url, rel: 'noopener', class: 'visually-hidden' });
    document.body.append(link);
    link.click();
    link.remove();
  }

  // ---- toasts -------------------------------------------------------------

  const toasts = document.getElementById('toasts');

  function showToast(text, { error = false, persistent = false } = {}) {
    const toast = h('div', {
      class: error ? 'toast toast-error' : 'toast',
      role: error ? 'alert' : 'status',
      'data-testid': error ? 'error-toast' : 'toast',
      'data-type': error ? 'error' : 'info',
    }, h('span', { class: 'toast-text', text }));
    if (persistent) {
      toast.append(iconButton(T.dismiss, 'close', { class: 'icon-button toast-dismiss', onclick: () => toast.remove() }));
    } else {
      setTimeout(() => toast.remove(), 4000);
    }
    toasts.append(toast);
    return toast;
  }

  // A copied-link notice is an alert too, but it carries no error.
  function showNotice(text) {
    const notice = h('div', { class: 'toast', role: 'alert', 'data-testid': 'toast', 'data-type': 'success' }, text);
    toasts.append(notice);
    setTimeout(() => notice.remove(), 4000);
  }

  // ---- modal dialogs ------------------------------------------------------

  const portal = document.getElementById('portal-root');
  let openModal = null;

  function closeModal() {
    if (!openModal) return;
    openModal.backdrop.remove();
    openModal.dialog.remove();
    const { returnFocus } = openModal;
    openModal = null;
    if (returnFocus && returnFocus.isConnected) returnFocus.focus();
  }

  function showModal({ title, testid, body, closeIgnored = false }) {
    closeModal();
    const titleId = `modal-title-${Date.now()}`;
    const backdrop = h('div', { class: 'modal-backdrop', 'data-state': 'open', onclick: closeModal });
    const dialog = h('div', {
      class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId,
      'data-state': 'open', 'data-testid': testid, tabindex: '-1',
    },
    h('div', { class: 'modal-header' },
      h('h2', { id: titleId, class: 'modal-title', text: title }),
      iconButton(T.close, 'close', {
        class: 'icon-button modal-close',
        onclick: closeIgnored ? () => {} : closeModal,
      })),
    body);
    openModal = { backdrop, dialog, returnFocus: document.activeElement };
    portal.append(backdrop, dialog);
    dialog.focus();
  }

  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && openModal) {
      event.preventDefault();
      closeModal();
    }
  });

  function copyLink(path) {
    const url = `${location.origin}${path}`;
    if (navigator.clipboard) navigator.clipboard.writeText(url).catch(() => {});
    showNotice(T.linkCopied);
  }

  function shareTargets() {
    return h('div', { class: 'share-targets' },
      ['LinkedIn', 'Reddit', 'X'].map((name) => h('button', { type: 'button', class: 'share-target', text: name })));
  }

  window.SimKit = {
    h, icon, iconButton, delay, setCookie, fitBox, triggerDownload,
    showToast, showNotice, showModal, closeModal, copyLink, shareTargets,
  };
})();
