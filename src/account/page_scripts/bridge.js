// parvolen desktop bridge, version 1: injected into every page of a module view before the page's own
// scripts. The page queues calls and notifications here; the desktop pulls them with drain() when the
// title says "bridge", and every two seconds.
(function () {
  if (window.__parvolenDesktop) return;
  var notifications = [];
  var calls = [];
  var PREFIX = 'parvolen-desktop:';

  function signal(name) {
    var before = document.title;
    var title = PREFIX + name;
    document.title = title;
    setTimeout(function () {
      if (document.title === title) document.title = before;
    }, 50);
  }

  Object.defineProperty(window, '__parvolenDesktop', {
    value: Object.freeze({
      drain: function () {
        var drained = {
          notifications: notifications,
          calls: calls,
          host: location.hostname,
          path: location.pathname,
        };
        notifications = [];
        calls = [];
        return drained;
      },
    }),
  });

  function call(action, data) {
    var copy;
    try {
      copy = JSON.parse(JSON.stringify(data === undefined ? {} : data));
    } catch (e) {
      return;
    }
    calls.push({ action: action, data: copy });
    signal('bridge');
  }

  Object.defineProperty(window, 'parvolenDesktop', {
    value: Object.freeze({
      version: 1,
      startNotes: function (meeting) {
        call('startNotes', meeting);
      },
      reportApps: function (apps) {
        call('reportApps', apps);
      },
    }),
  });

  var Base = window.EventTarget || function () {};
  class DesktopNotification extends Base {
    constructor(title, options) {
      super();
      options = options || {};
      this.title = title === undefined || title === null ? '' : String(title);
      this.body = options.body === undefined || options.body === null ? '' : String(options.body);
      this.tag = options.tag;
      this.onclick = function () {};
      notifications.push({ title: this.title, body: this.body });
    }
    close() {}
    static get permission() {
      return 'granted';
    }
    static requestPermission(callback) {
      if (typeof callback === 'function') callback('granted');
      return Promise.resolve('granted');
    }
  }
  window.Notification = DesktopNotification;
})();
