// The simulated chat service's page: a small single-page chat application whose
// behaviour is chosen by the scenario embedded by the server.
(() => {
  'use strict';

  const config = JSON.parse(document.getElementById('sim-config').textContent);
  const scenario = config.scenario;
  const timing = config.timing;

  const STRINGS = window.SimStrings;
  const T = STRINGS[scenario.language] || STRINGS.ko;
  document.documentElement.lang = scenario.language;

  const {
    h, icon, iconButton, delay, setCookie, fitBox, triggerDownload,
    showToast, showModal, closeModal, copyLink, shareTargets,
  } = window.SimKit;

  // ---- share dialogs ------------------------------------------------------

  function openImageShareModal(image) {
    showModal({
      title: T.shareImageTitle,
      testid: 'image-share-modal',
      closeIgnored: scenario.download_quirk === 'close_ignored',
      body: h('div', { class: 'modal-body' },
        h('div', { class: 'share-preview' }, h('img', { src: image.url, alt: T.generatedAlt })),
        h('p', { class: 'modal-text', text: T.shareImageText }),
        h('div', { class: 'modal-actions' },
          h('button', { type: 'button', class: 'pill-button', onclick: () => copyLink(`/share/${image.id}`) },
            icon('link', 18), h('span', { text: T.copyLink })),
          shareTargets(),
          h('button', {
            type: 'button', class: 'pill-button primary', 'data-testid': 'modal-download-button',
            onclick: () => {
              const delay = scenario.download_quirk === 'late_download' ? 1500 : 0;
              setTimeout(() => downloadOwnImage(image), delay);
              showToast(T.downloadStarted);
            },
          }, icon('download', 18), h('span', { text: T.download })))),
    });
  }

  function openChatShareModal() {
    showModal({
      title: T.shareChatTitle,
      testid: 'chat-share-modal',
      closeIgnored: scenario.download_quirk === 'close_ignored',
      body: h('div', { class: 'modal-body' },
        h('p', { class: 'modal-text', text: T.shareChatText }),
        h('div', { class: 'modal-actions' },
          h('button', { type: 'button', class: 'pill-button primary', onclick: () => copyLink(`/share/${state.conversationId || 'new'}`) },
            icon('link', 18), h('span', { text: T.copyLink })))),
    });
  }

  // ---- gates that replace or cover the chat -------------------------------

  const app = document.getElementById('app');
  const portal = document.getElementById('portal-root');

  if (scenario.gate === 'security_check') {
    app.append(h('div', { class: 'challenge-page' },
      h('h1', { class: 'challenge-host', text: location.host }),
      h('h2', { text: T.challengeTitle }),
      h('div', { id: 'challenge-running', class: 'challenge-running', text: '사람인지 확인하십시오.' }),
      h('form', { id: 'challenge-form', class: 'challenge-form', action: '/', method: 'POST', onsubmit: (e) => e.preventDefault() },
        h('iframe', {
          src: '/__sim/challenges.cloudflare.com/cdn-cgi/challenge-platform/turnstile', title: 'Widget containing a security challenge',
          width: '300', height: '65',
        })),
      h('p', { class: 'challenge-text', text: T.challengeText })));
    return;
  }

  if (scenario.gate === 'logged_out') {
    app.append(h('div', { class: 'logged-out' },
      h('header', { class: 'topbar' },
        h('span', { class: 'brand', text: T.product }),
        h('div', { class: 'header-actions' },
          h('button', { type: 'button', class: 'pill-button primary', 'data-testid': 'login-button', text: T.login }),
          h('button', { type: 'button', class: 'pill-button', 'data-testid': 'signup-button', text: T.signup }))),
      h('main', { class: 'logged-out-main' },
        h('h1', { text: T.loggedOutTitle }),
        h('p', { text: T.loggedOutText }))));
    return;
  }

  // ---- the chat application -----------------------------------------------

  const state = {
    conversationId: null,
    turnCount: 0,
    attachments: [],
    generation: null,
    unsettled: [],
    nextLocalId: 1,
    // After a silent attachment loss the send button keeps a stale aria-disabled until a new file comes.
    sendStale: false,
  };

  const historyList = h('div', { class: 'history-list' });
  const newChatLink = h('a', {
    href: '/', class: 'new-chat', 'data-testid': 'create-new-chat-button', 'aria-label': T.newChat,
    onclick: (event) => {
      event.preventDefault();
      startNewChat();
    },
  }, icon('compose', 18), h('span', { text: T.newChat }));

  const sidebar = h('aside', { class: 'sidebar', 'data-testid': 'sidebar' },
    h('nav', { class: 'sidebar-nav', 'aria-label': T.historyLabel },
      h('div', { class: 'sidebar-brand' }, icon('spark', 20), h('span', { text: T.product })),
      newChatLink,
      h('h2', { class: 'history-heading', text: T.today }),
      historyList),
    h('div', { class: 'sidebar-footer' },
      h('button', { type: 'button', class: 'profile-button', 'aria-label': T.profile }, icon('user', 18), h('span', { text: T.profile }))));

  const header = h('header', { class: 'topbar', 'data-testid': 'conversation-header' },
    h('button', { type: 'button', class: 'model-switcher', 'aria-label': T.modelSwitcher, text: `${T.product} ▾` }),
    h('div', { class: 'header-actions' },
      h('button', {
        type: 'button', class: 'pill-button header-share', 'data-testid': 'share-chat-button', 'aria-label': T.share,
        onclick: openChatShareModal,
      }, icon('share', 18), h('span', { text: T.share })),
      iconButton(T.conversationOptions, 'dots')));

  const welcome = h('div', { class: 'welcome', 'data-testid': 'welcome-screen' }, h('h1', { text: T.welcome }));
  const turns = h('div', { class: 'turns' });
  const thread = h('main', { class: 'thread' }, h('div', { class: 'thread-inner' }, welcome, turns));

  // Composer -----------------------------------------------------------------

  const bareAttachments = scenario.attachment_view === 'name_only';
  const attachmentList = h('div', { class: 'attachments', 'data-testid': bareAttachments ? null : 'composer-attachments', role: 'list', hidden: true });
  const fileInput = h('input', { type: 'file', accept: 'image/*', multiple: true, class: 'visually-hidden', tabindex: '-1' });
  // A second, general file input for documents, as rich chat pages have; it stays unused here.
  const documentInput = h('input', { type: 'file', class: 'visually-hidden', tabindex: '-1', 'aria-hidden': 'true' });
  const attachButton = iconButton(T.attach, 'plus', { class: 'icon-button composer-attach', 'data-testid': 'composer-plus-btn', onclick: () => fileInput.click() });

  let promptField;
  let readPrompt;
  let clearPrompt;
  if (scenario.composer === 'contenteditable') {
    const fallback = h('textarea', { class: 'fallback-textarea', 'data-testid': 'prompt-textarea', tabindex: '-1', 'aria-hidden': 'true', style: 'display:none' });
    const editor = h('div', {
      id: 'prompt-textarea', class: 'rich-editor is-empty', contenteditable: 'true', role: 'textbox',
      'aria-multiline': 'true', 'aria-label': T.messageLabel, 'data-placeholder': T.placeholder, translate: 'no',
    }, h('p', {}, h('br')));
    promptField = h('div', { class: 'prompt-box' }, fallback, editor);
    readPrompt = () => editorLines(editor).join('\n');
    clearPrompt = () => { editor.replaceChildren(h('p', {}, h('br'))); editor.classList.add('is-empty'); };
    editor.addEventListener('input', () => { normaliseEditor(editor); promptEdited(); });
    if (scenario.editor_mangles_input) editor.addEventListener('beforeinput', (event) => mangleInsertion(editor, event));
    editor.addEventListener('keydown', onComposerKey);
    promptField.focusTarget = editor;
  } else {
    const textarea = h('textarea', {
      id: 'prompt-textarea', class: 'prompt-textarea', 'data-testid': 'prompt-textarea', rows: '1',
      placeholder: T.placeholder, 'aria-label': T.messageLabel,
    });
    promptField = h('div', { class: 'prompt-box' }, textarea);
    readPrompt = () => textarea.value;
    clearPrompt = () => { textarea.value = ''; autoGrow(textarea); };
    textarea.addEventListener('input', () => { autoGrow(textarea); promptEdited(); });
    textarea.addEventListener('change', refreshComposer);
    textarea.addEventListener('keydown', onComposerKey);
    promptField.focusTarget = textarea;
  }

  const sendButton = h('button', {
    type: 'button', class: 'send-button', 'data-testid': 'send-button', 'aria-label': T.send, onclick: () => send(),
  }, icon('arrowUp', 18));
  const stopButton = h('button', {
    type: 'button', class: 'send-button stop', 'data-testid': 'stop-button', 'aria-label': T.stop, onclick: () => stopGeneration(),
  }, icon('stop', 18));
  const voiceButton = iconButton(T.voice, 'mic');
  const submitSlot = h('div', { class: 'submit-slot' }, sendButton);

  const composer = h('form', { class: 'composer', 'data-testid': 'composer', onsubmit: (e) => { e.preventDefault(); send(); } },
    attachmentList,
    h('div', { class: 'composer-row' }, fileInput, documentInput, attachButton, promptField, voiceButton, submitSlot));
  const dock = h('div', { class: 'composer-dock' }, composer, h('p', { class: 'disclaimer', text: T.disclaimer }));

  app.append(h('div', { class: 'layout' }, sidebar, h('div', { class: 'main-column' }, header, thread, dock)));

  function autoGrow(textarea) {
    textarea.style.height = 'auto';
    textarea.style.height = `${Math.min(textarea.scrollHeight, 200)}px`;
  }

  function onComposerKey(event) {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      send();
    }
  }

  // Lines of a rich-text editor: block elements and <br> break lines; a trailing <br> in
  // a block is only a caret placeholder.
  function editorLines(root) {
    const lines = [''];
    const walk = (node) => {
      for (const child of node.childNodes) {
        if (child.nodeType === Node.TEXT_NODE) {
          lines[lines.length - 1] += child.textContent;
        } else if (child.nodeName === 'BR') {
          if (child !== node.lastChild) lines.push('');
        } else if (/^(P|DIV|LI|H[1-6]|BLOCKQUOTE)$/.test(child.nodeName)) {
          if (lines[lines.length - 1] !== '') lines.push('');
          walk(child);
          lines.push('');
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          walk(child);
        }
      }
    };
    walk(root);
    if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
    return lines;
  }

  // Keeps the editor as one <p> per line, the way rich editors store text.
  function normaliseEditor(editor) {
    const tidy = editor.childNodes.length > 0 &&
      Array.from(editor.childNodes).every((n) => n.nodeName === 'P' && Array.from(n.childNodes).every((c) => c.nodeType === Node.TEXT_NODE || c.nodeName === 'BR'));
    const lines = editorLines(editor);
    editor.classList.toggle('is-empty', lines.length === 1 && lines[0] === '');
    if (tidy) return;
    editor.replaceChildren(...lines.map((line) => (line === '' ? h('p', {}, h('br')) : h('p', {}, line))));
    const range = document.createRange();
    range.selectNodeContents(editor);
    range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }

  // A whole text inserted at once is programmatic (keystrokes come one by one). The editor
  // ignores the first such insertion, as editors that are not ready yet do, and rewrites the
  // later ones: blank lines dropped, a zero-width space opening every paragraph, a no-break
  // space after every comma, and the middle character of the longest line lost.
  let programmaticInsertions = 0;
  function mangleInsertion(editor, event) {
    if (!event.inputType.startsWith('insert') || !event.data || [...event.data].length < 2) return;
    event.preventDefault();
    programmaticInsertions += 1;
    if (programmaticInsertions === 1) return;
    const lines = event.data.split('\n').filter((line) => line.trim() !== '');
    let longest = 0;
    lines.forEach((line, i) => { if ([...line].length > [...lines[longest]].length) longest = i; });
    const chars = [...lines[longest]];
    chars.splice(Math.floor(chars.length / 2), 1);
    lines[longest] = chars.join('');
    const selection = window.getSelection();
    if (selection.rangeCount > 0 && editor.contains(selection.anchorNode)) selection.deleteFromDocument();
    const kept = editorLines(editor).filter((line) => line !== '');
    const added = lines.map((line) => `\u200B${line.replace(/, /g, ',\u00A0')}`);
    editor.replaceChildren(...[...kept, ...added].map((line) => h('p', {}, line)));
    normaliseEditor(editor);
    promptEdited();
  }

  function promptEdited() {
    if (scenario.loses_attachment && state.attachments.some((a) => a.status === 'ready')) {
      // The composer re-renders and forgets the finished attachment, without any notice.
      clearAttachments();
      state.sendStale = true;
    }
    refreshComposer();
  }

  // Attachments --------------------------------------------------------------

  fileInput.addEventListener('change', () => {
    for (const file of Array.from(fileInput.files)) addAttachment(file);
    fileInput.value = '';
  });

  function addAttachment(file) {
    const attachment = {
      localId: state.nextLocalId++, file, previewUrl: URL.createObjectURL(file), status: 'uploading', uploadId: null,
      serverUrl: null, cancelled: false,
    };
    const progressBar = h('div', { class: 'progress-bar' });
    attachment.progress = h('div', {
      class: 'upload-progress', 'data-testid': 'upload-progress', role: 'progressbar', 'aria-label': T.uploading,
      'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0',
    }, progressBar);
    attachment.spinner = h('div', { class: 'upload-spinner' });
    // The bare view shows only the name, the progress and the remove button, without test ids.
    attachment.chip = h('div', { class: 'attachment-chip is-uploading', 'data-testid': bareAttachments ? null : 'attachment-chip', role: 'listitem', 'aria-label': file.name },
      bareAttachments ? attachment.spinner : h('div', { class: 'thumb' }, h('img', { src: attachment.previewUrl, alt: file.name }), attachment.spinner),
      h('div', { class: 'chip-meta' }, h('span', { class: 'file-name', text: file.name }), h('span', { class: 'file-kind', text: T.imageKind })),
      attachment.progress,
      h('button', {
        type: 'button', class: 'chip-remove', 'data-testid': bareAttachments ? null : 'remove-attachment-button', 'aria-label': T.remove(file.name),
        onclick: () => removeAttachment(attachment),
      }, icon('close', 14)));
    state.attachments.push(attachment);
    state.sendStale = false;
    attachmentList.append(attachment.chip);
    attachmentList.hidden = false;
    refreshComposer();

    const duration = scenario.upload === 'slow' ? timing.slow_upload_ms : timing.upload_ms;
    const started = performance.now();
    const ticker = setInterval(() => {
      const share = duration > 0 ? Math.min(0.95, (performance.now() - started) / duration) : 0.95;
      progressBar.style.width = `${Math.round(share * 100)}%`;
      attachment.progress.setAttribute('aria-valuenow', String(Math.round(share * 100)));
    }, 100);
    const upload = fetch(`/__sim/upload?name=${encodeURIComponent(file.name)}&scenario=${encodeURIComponent(scenario.name)}`, {
      method: 'POST', body: file, headers: { 'Content-Type': file.type || 'application/octet-stream' },
    }).then((response) => (response.ok ? response.json() : Promise.reject(new Error(`upload ${response.status}`))));
    Promise.allSettled([upload, delay(duration)]).then(([result]) => {
      clearInterval(ticker);
      if (attachment.cancelled) return;
      if (result.status === 'rejected') {
        removeAttachment(attachment);
        showToast(T.uploadFailed, { error: true, persistent: true });
        return;
      }
      attachment.status = 'ready';
      attachment.uploadId = result.value.id;
      attachment.serverUrl = result.value.url;
      attachment.progress.remove();
      attachment.spinner.remove();
      attachment.chip.classList.remove('is-uploading');
      refreshComposer();
    });
  }

  function removeAttachment(attachment) {
    attachment.cancelled = true;
    attachment.chip.remove();
    state.attachments = state.attachments.filter((a) => a !== attachment);
    attachmentList.hidden = state.attachments.length === 0;
    refreshComposer();
  }

  function clearAttachments() {
    for (const a of state.attachments) a.cancelled = true;
    state.attachments = [];
    attachmentList.replaceChildren();
    attachmentList.hidden = true;
  }

  function refreshComposer() {
    const uploading = state.attachments.some((a) => a.status === 'uploading');
    const hasContent = readPrompt().trim() !== '' || state.attachments.some((a) => a.status === 'ready');
    const ready = hasContent && !uploading && !state.generation;
    sendButton.disabled = !ready;
    sendButton.setAttribute('aria-disabled', ready && !state.sendStale ? 'false' : 'true');
    // Swap only on a change: detaching the button between press and release would eat the click.
    const wanted = state.generation ? stopButton : sendButton;
    if (submitSlot.firstChild !== wanted) submitSlot.replaceChildren(wanted);
  }

  // Conversation -------------------------------------------------------------

  function addHistoryItem(id, title) {
    const existing = historyList.querySelector(`[data-conversation="${CSS.escape(id)}"]`);
    if (existing) existing.remove();
    historyList.prepend(h('a', { class: 'history-item', href: `/c/${id}`, 'data-conversation': id, text: title }));
  }

  function turnArticle(role) {
    state.turnCount += 1;
    return h('article', { class: `turn turn-${role}`, 'data-testid': `conversation-turn-${state.turnCount}`, 'data-turn': role });
  }

  function renderUserTurn(text, photos) {
    const article = turnArticle('user');
    const bubble = h('div', { class: 'user-message', 'data-message-author-role': 'user', 'data-message-id': `msg-${state.turnCount}` },
      photos.length ? h('div', { class: 'user-photos' }, photos.map((url) => h('img', {
        class: scenario.user_photo === 'full_size' ? 'user-photo user-photo-full' : 'user-photo', src: url, alt: T.userPhoto,
      }))) : null,
      text ? h('div', { class: 'user-text', text }) : null);
    article.append(bubble);
    turns.append(article);
    return article;
  }

  function renderAssistantTurn() {
    const article = turnArticle('assistant');
    const message = h('div', { class: 'assistant-message', 'data-message-author-role': 'assistant', 'data-message-id': `msg-${state.turnCount}` });
    const body = h('div', { class: 'reply-body' });
    message.append(body);
    article.append(h('div', { class: 'avatar' }, icon('spark', 18)), message);
    turns.append(article);
    return { article, message, body };
  }

  function setBusy(reply, busy) {
    if (busy) {
      reply.message.setAttribute('aria-busy', 'true');
      if (!reply.streaming) {
        reply.streaming = h('div', { class: 'streaming-dot', 'data-testid': 'streaming-indicator', 'aria-label': T.creating });
        reply.body.prepend(reply.streaming);
      }
    } else {
      reply.message.removeAttribute('aria-busy');
      if (reply.streaming) reply.streaming.remove();
      reply.streaming = null;
    }
  }

  function replyActionRow() {
    return h('div', { class: 'reply-actions', role: 'group', 'aria-label': T.replyActions },
      iconButton(T.copyReply, 'copy'),
      iconButton(T.like, 'like'),
      iconButton(T.dislike, 'dislike'),
      iconButton(T.share, 'share', { onclick: openChatShareModal }),
      iconButton(T.regenerate, 'refresh'));
  }

  // The image's own download; some pages start an announcement's download just before it.
  function downloadOwnImage(image) {
    if (scenario.extra_download !== 'banner_before') {
      triggerDownload(image.download_url);
      return;
    }
    triggerDownload('/__sim/banner.png');
    setTimeout(() => triggerDownload(image.download_url), 150);
  }

  function ownImageAction(image) {
    const classes = { class: 'icon-button card-action' };
    if (scenario.image_action === 'direct_download') {
      return iconButton(T.downloadImage, 'download', { ...classes, onclick: () => downloadOwnImage(image) });
    }
    if (scenario.image_action === 'inline_link') {
      // Served without Content-Disposition, the image replaces the chat in the tab.
      return iconButton(T.downloadImage, 'download', { ...classes, onclick: () => location.assign(image.url) });
    }
    return iconButton(T.shareImage, 'share', { ...classes, onclick: () => scenario.share_dialog_opens && openImageShareModal(image) });
  }

  function imageActionBar(image) {
    const own = ownImageAction(image);
    return h('div', { class: scenario.actions_on_hover ? 'image-actions reveal-on-hover' : 'image-actions', role: 'group', 'aria-label': T.imageActions },
      iconButton(T.editImage, 'edit', { class: 'icon-button card-action' }),
      iconButton(T.copyImage, 'copy', { class: 'icon-button card-action', title: T.copyImageTitle }),
      iconButton(T.like, 'like', { class: 'icon-button card-action' }),
      iconButton(T.dislike, 'dislike', { class: 'icon-button card-action' }),
      iconButton(T.moreActions, 'dots', { class: 'icon-button card-action' }),
      own);
  }

  function imageCard(image) {
    const size = fitBox(image.width || 1024, image.height || 1024, 448, 400);
    const card = h('div', { class: 'image-card', 'data-testid': 'generated-image', style: `width:${size.width}px;height:${size.height}px` });
    return card;
  }

  // The controls follow the finished image a moment later, as they do on busy chat pages.
  function finishImage(reply, card, image, controlsDelayMs) {
    card.classList.remove('is-rendering');
    if (reply.veil) reply.veil.remove();
    reply.body.append(h('p', { class: 'reply-text', text: T.imageDone }));
    const addControls = () => {
      if (!card.isConnected) return;
      if (scenario.image_action !== 'none') card.append(imageActionBar(image));
      reply.message.append(replyActionRow());
      applyDownloadQuirk(card);
    };
    if (controlsDelayMs > 0) setTimeout(addControls, controlsDelayMs);
    else addControls();
  }

  // Page changes after the controls that a download must cope with.
  function applyDownloadQuirk(card) {
    if (scenario.download_quirk === 'action_overlay') {
      // Covers the controls without a role or words; it gives way to a moving pointer.
      card.append(h('div', { class: 'action-hint', onmousemove: (event) => event.currentTarget.remove() }));
    } else if (scenario.download_quirk === 'rerendered_image') {
      setTimeout(() => {
        const picture = card.querySelector('img.result-picture');
        if (!picture) return;
        // A fresh element, as a framework's re-render makes: nothing set on the old one survives.
        picture.replaceWith(h('img', { class: 'result-picture', src: picture.getAttribute('src'), alt: picture.alt }));
        card.dataset.rerendered = 'true';
      }, 1500);
    }
  }

  function renderFinishedImageReply(reply, image) {
    const card = imageCard(image);
    card.append(h('img', { class: 'result-picture', src: image.url, alt: T.generatedAlt }));
    reply.body.append(card);
    finishImage(reply, card, image, 0);
  }

  function textReply(reply, text) {
    reply.body.append(h('p', { class: 'reply-text', text }));
    reply.message.append(replyActionRow());
  }

  // The usage-limit notice, saying as much of the reset as the scenario's service does.
  function usageLimitNotice(liftsAt) {
    if (!liftsAt || scenario.usage_limit_notice === 'vague') return T.usageLimit;
    if (scenario.usage_limit_notice === 'duration') {
      return T.usageLimitIn(Math.max(1, Math.ceil((liftsAt - Date.now()) / 1000)));
    }
    // A clock time names whole minutes: the first one at or after the lift.
    const at = new Date(Math.ceil(liftsAt / 60000) * 60000);
    return T.usageLimitAt(at.getHours(), at.getMinutes());
  }

  function runReply(reply, kind, image, liftsAt) {
    const generation = { timers: [], reply, done: false };
    state.generation = generation;
    refreshComposer();
    setBusy(reply, true);
    const at = (ms, action) => generation.timers.push(setTimeout(() => { if (!generation.done) action(); }, ms));
    const finish = () => {
      generation.done = true;
      for (const t of generation.timers) clearTimeout(t);
      setBusy(reply, false);
      if (state.generation === generation) state.generation = null;
      refreshComposer();
    };
    generation.finish = finish;
    const total = timing.generation_ms;

    if (kind === 'image' || kind === 'endless') {
      runImageGeneration(generation, at, finish, image, kind === 'endless');
      return;
    }
    if (kind === 'question') {
      streamText(reply, T.question, Math.round(total * 0.3), at, () => {
        reply.message.append(replyActionRow());
        finish();
      });
      return;
    }
    if (kind === 'text_then_image') {
      // Text first; then a rest without any busy signal, shorter than a settle time;
      // then the image placeholder and the generation as usual.
      const rest = Math.max(600, Math.round(total * 0.25));
      streamText(reply, T.beforeImage, Math.round(total * 0.3), at, () => {
        setBusy(reply, false);
        state.generation = null;
        refreshComposer();
        at(rest, () => {
          state.generation = generation;
          setBusy(reply, true);
          refreshComposer();
          runImageGeneration(generation, at, finish, image, false);
        });
      });
      return;
    }
    at(Math.round(total * 0.3), () => {
      if (kind === 'usage_limit') textReply(reply, usageLimitNotice(liftsAt));
      if (kind === 'policy_refusal') textReply(reply, T.refusal);
      if (kind === 'generation_failed') {
        reply.body.append(h('div', { class: 'notice notice-error', 'data-testid': 'image-generation-error', text: T.generationFailed }));
        reply.message.append(replyActionRow());
      }
      if (kind === 'error_alert') showToast(T.sendError, { error: true, persistent: true });
      finish();
    });
  }

  // Writes `text` into the reply a few words at a time over `duration` ms, then calls `done`.
  function streamText(reply, text, duration, at, done) {
    const words = text.split(' ');
    const paragraph = h('p', { class: 'reply-text' });
    reply.body.append(paragraph);
    const step = duration / words.length;
    words.forEach((word, index) => {
      at(Math.round(step * (index + 1)), () => {
        paragraph.textContent = words.slice(0, index + 1).join(' ');
        if (index === words.length - 1) done();
      });
    });
  }

  function runImageGeneration(generation, at, finish, image, endless) {
    const { reply } = generation;
    const card = imageCard(image);
    card.classList.add('is-loading');
    const placeholder = h('div', { class: 'image-placeholder skeleton shimmer', 'data-testid': 'image-loading' },
      h('span', { class: 'placeholder-label', text: T.creating }),
      h('span', { class: 'placeholder-detail', text: T.creatingDetail }));
    card.append(placeholder);
    reply.body.append(card);
    scrollToBottom();

    const steps = image.partials.length;
    const interval = timing.generation_ms / (steps + 1);
    let img = null;
    image.partials.forEach((frame, index) => {
      at(Math.round(interval * (index + 1)), () => {
        if (!img) {
          placeholder.remove();
          card.classList.remove('is-loading');
          card.classList.add('is-rendering');
          img = h('img', { class: 'result-picture', alt: T.generatedAlt });
          reply.veil = h('div', { class: 'render-veil shimmer' });
          card.append(img, reply.veil);
        }
        img.src = frame.url;
      });
    });
    if (endless) return;

    at(Math.round(timing.generation_ms), () => {
      if (!img) {
        placeholder.remove();
        img = h('img', { class: 'result-picture', alt: T.generatedAlt });
        card.append(img);
      }
      img.addEventListener('load', () => {
        if (generation.done) return;
        finish();
        if (scenario.image_settles) {
          finishImage(reply, card, image, 400);
          if (scenario.raises_alerts) setTimeout(() => alert(T.alertDone), 600);
        } else {
          card.classList.remove('is-rendering');
          if (reply.veil) reply.veil.remove();
          keepChanging(img, image, interval);
        }
        scrollToBottom();
      }, { once: true });
      img.src = image.url;
    });
  }

  // The image of a result that never settles: its source flips between two versions.
  function keepChanging(img, image, interval) {
    let flips = 0;
    const period = Math.max(250, Math.round(interval));
    state.unsettled.push(setInterval(() => {
      flips += 1;
      img.src = `${flips % 2 ? image.variant_url : image.url}?v=${flips}`;
    }, period));
  }

  function stopGeneration() {
    const generation = state.generation;
    if (!generation) return;
    generation.finish();
    generation.reply.body.querySelectorAll('.image-card').forEach((card) => card.remove());
    textReply(generation.reply, T.stopped);
  }

  function scrollToBottom() {
    thread.scrollTop = thread.scrollHeight;
  }

  async function send() {
    if (sendButton.disabled || sendButton.getAttribute('aria-disabled') === 'true' || state.generation) return;
    const text = readPrompt();
    const ready = state.attachments.filter((a) => a.status === 'ready');
    if (scenario.opens_second_tab) window.open('/__sim/whats-new', '_blank');

    welcome.remove();
    renderUserTurn(text, ready.map((a) => (scenario.user_photo === 'full_size' ? a.serverUrl : a.previewUrl)));
    clearPrompt();
    clearAttachments();
    const reply = renderAssistantTurn();
    // Until the server answers, the reply is busy already; stopping or a new chat ends it.
    const pending = { reply, done: false };
    pending.finish = () => {
      pending.done = true;
      setBusy(reply, false);
      if (state.generation === pending) state.generation = null;
      refreshComposer();
    };
    state.generation = pending;
    setBusy(reply, true);
    refreshComposer();
    scrollToBottom();

    let answer;
    try {
      const response = await fetch('/__sim/send', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ conversation: state.conversationId, prompt: text, uploads: ready.map((a) => a.uploadId), scenario: scenario.name }),
      });
      if (!response.ok) throw new Error(`send ${response.status}`);
      answer = await response.json();
    } catch (error) {
      if (pending.done) return;
      pending.finish();
      showToast(T.sendError, { error: true, persistent: true });
      return;
    }
    if (pending.done) return;
    if (!state.conversationId) {
      state.conversationId = answer.conversation;
      history.pushState({ conversation: answer.conversation }, '', `/c/${answer.conversation}`);
      if (scenario.sticky_new_chat) setCookie('sim_active_chat', answer.conversation);
    }
    addHistoryItem(answer.conversation, answer.title);
    // The server decides the reply of scenarios that depend on what the run has seen.
    runReply(reply, answer.reply || scenario.reply, answer.image, answer.limit_lifts_at);
    // A page that takes the tab elsewhere while the answer runs.
    if (answer.leave_to) setTimeout(() => location.assign(answer.leave_to), Math.round(timing.generation_ms / 3));
  }

  function resetConversation() {
    if (state.generation) {
      state.generation.finish();
      state.generation = null;
    }
    state.unsettled.forEach(clearInterval);
    state.unsettled = [];
    closeModal();
    state.conversationId = null;
    state.turnCount = 0;
    turns.replaceChildren();
    thread.querySelector('.thread-inner').prepend(welcome);
    clearPrompt();
    clearAttachments();
    state.sendStale = false;
    refreshComposer();
  }

  function startNewChat() {
    resetConversation();
    setCookie('sim_active_chat', null);
    if (location.pathname !== '/') history.pushState({}, '', '/');
    promptField.focusTarget.focus();
  }

  window.addEventListener('popstate', () => location.reload());

  function restoreConversation(conversation) {
    welcome.remove();
    state.conversationId = conversation.id;
    for (const turn of conversation.turns) {
      renderUserTurn(turn.prompt, turn.uploads.map((u) => u.url));
      const reply = renderAssistantTurn();
      if (turn.image) renderFinishedImageReply(reply, turn.image);
      else textReply(reply, T.stopped);
    }
    scrollToBottom();
  }

  // Start-up -----------------------------------------------------------------

  for (const item of config.history || []) addHistoryItem(item.id, item.title);
  historyList.replaceChildren(...Array.from(historyList.children).reverse());
  if (config.conversation) {
    restoreConversation(config.conversation);
    if (config.restored_from_start) history.replaceState({}, '', `/c/${config.conversation.id}`);
  } else if (config.conversation_missing) {
    showToast(T.conversationMissing);
  }
  refreshComposer();

  if (scenario.gate === 'captcha') {
    portal.append(h('div', { class: 'modal-backdrop captcha-backdrop' }),
      h('div', { class: 'modal captcha-modal', role: 'dialog', 'aria-modal': 'true', 'aria-label': T.captchaLabel },
        h('h2', { class: 'modal-title', text: T.captchaLabel }),
        h('p', { class: 'modal-text', text: T.captchaText }),
        h('div', { class: 'g-recaptcha', 'data-testid': 'captcha-widget' },
          h('iframe', { src: '/__sim/recaptcha/api2/anchor?k=sim', title: 'reCAPTCHA', width: '304', height: '78' }))));
  }
  if (scenario.raises_alerts) setTimeout(() => alert(T.alertWelcome), 300);
})();
