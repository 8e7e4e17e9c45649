// parvolen desktop page script, version 1: on the workspace's own pages only. Brings the page to the
// interface's theme, tells the desktop when the module has rendered ("ready") or when the workspace sent
// the page to its dashboard ("unavailable"), and lets the team chat retry its own sign-in.
(function () {
  var WORKSPACE_HOST = '__WORKSPACE_HOST__';
  var MODULE_PATH = '__MODULE_PATH__';
  var DARK = __DARK__;
  var PREFIX = 'parvolen-desktop:';
  if (location.hostname !== WORKSPACE_HOST) return;

  var FAMILIES = ['slate', 'gray', 'zinc', 'neutral', 'stone'];
  var SHADES = { 700: 'hsl(220 9% 22%)', 800: 'hsl(220 11% 13%)', 900: 'hsl(220 12% 9%)', 950: 'hsl(220 12% 7%)' };
  var TOKENS = {
    '--background': '220 12% 8%',
    '--foreground': '210 20% 98%',
    '--card': '220 11% 11%',
    '--card-foreground': '210 20% 98%',
    '--popover': '220 11% 11%',
    '--popover-foreground': '210 20% 98%',
    '--primary': '217.2 91.2% 59.8%',
    '--primary-foreground': '0 0% 100%',
    '--secondary': '220 9% 17%',
    '--secondary-foreground': '210 20% 98%',
    '--muted': '220 9% 17%',
    '--muted-foreground': '220 9% 65%',
    '--accent': '220 9% 20%',
    '--accent-foreground': '210 20% 98%',
    '--border': '220 9% 19%',
    '--border-strong': '220 9% 27%',
    '--input': '220 9% 22%',
    '--ring': '217.2 91.2% 59.8%',
  };

  function escapeClass(name) {
    return name.replace(/([:/.])/g, '\\$1');
  }

  function remap(classes, property, token, guard, hover) {
    return classes
      .map(function (name) {
        return (
          'html.dark .' + escapeClass(name) + ':not([class*="' + guard + '"])' + (hover ? ':hover' : '')
        );
      })
      .join(',\n') + ' { ' + property + ': hsl(var(' + token + ')) !important; }';
  }

  function darkStyle() {
    var lines = ['html.dark { color-scheme: dark;'];
    Object.keys(TOKENS).forEach(function (key) {
      lines.push('  ' + key + ': ' + TOKENS[key] + ';');
    });
    FAMILIES.forEach(function (family) {
      Object.keys(SHADES).forEach(function (shade) {
        lines.push('  --color-' + family + '-' + shade + ': ' + SHADES[shade] + ';');
      });
    });
    lines.push('}');
    lines.push('html.dark body { background-color: hsl(var(--background)); color: hsl(var(--foreground)); }');
    function each(patterns) {
      var names = [];
      patterns.forEach(function (pattern) {
        if (pattern.indexOf('-f-') < 0) {
          names.push(pattern);
          return;
        }
        FAMILIES.forEach(function (family) {
          names.push(pattern.replace('-f-', '-' + family + '-'));
        });
      });
      return names;
    }
    lines.push(remap(each(['bg-white', 'bg-f-50']), 'background-color', '--card', 'dark:bg-'));
    lines.push(remap(each(['bg-f-100', 'bg-f-200']), 'background-color', '--muted', 'dark:bg-'));
    lines.push(
      remap(each(['hover:bg-f-50', 'hover:bg-f-100', 'hover:bg-white']), 'background-color', '--accent', 'dark:hover:bg-', true),
    );
    lines.push(
      remap(each(['text-f-950', 'text-f-900', 'text-f-800', 'text-f-700', 'text-black']), 'color', '--foreground', 'dark:text-'),
    );
    lines.push(remap(each(['text-f-600', 'text-f-500', 'text-f-400']), 'color', '--muted-foreground', 'dark:text-'));
    lines.push(remap(each(['border-f-100', 'border-f-200', 'border-f-300']), 'border-color', '--border', 'dark:border-'));
    return lines.join('\n');
  }

  function addStyle() {
    if (document.getElementById('parvolen-desktop-shell')) return;
    var style = document.createElement('style');
    style.id = 'parvolen-desktop-shell';
    style.textContent = darkStyle();
    (document.head || document.documentElement).appendChild(style);
  }
  if (document.documentElement) addStyle();
  document.addEventListener('DOMContentLoaded', addStyle);

  function onModule() {
    return location.pathname.indexOf(MODULE_PATH) === 0;
  }

  if (MODULE_PATH === '/team-chat') {
    try {
      var tries = Number(sessionStorage.getItem('parvolen-desktop-chat-relogin') || '0') || 0;
      if (sessionStorage.getItem('parvolen-teamchat-oidc-attempted') !== null && tries < 2) {
        sessionStorage.removeItem('parvolen-teamchat-oidc-attempted');
        sessionStorage.setItem('parvolen-desktop-chat-relogin', String(tries + 1));
      }
    } catch (e) {}
  }

  function signal(name) {
    var before = document.title;
    var title = PREFIX + name;
    document.title = title;
    setTimeout(function () {
      if (document.title === title) document.title = before;
    }, 50);
  }

  var raised = false;
  var unavailableRaised = false;
  function checkRoute() {
    if (unavailableRaised) return;
    if (/^\/(dashboard|home)?\/?$/.test(location.pathname)) {
      unavailableRaised = true;
      raised = true;
      signal('unavailable');
    }
  }
  ['pushState', 'replaceState'].forEach(function (name) {
    var original = history[name];
    history[name] = function () {
      var result = original.apply(this, arguments);
      checkRoute();
      return result;
    };
  });
  window.addEventListener('popstate', checkRoute);

  var stableSince = null;
  var timer = setInterval(function () {
    if (raised) {
      clearInterval(timer);
      return;
    }
    var rendered = document.body && document.body.getElementsByTagName('*').length > 150;
    if (!rendered || !onModule()) {
      stableSince = null;
      return;
    }
    if (stableSince === null) stableSince = Date.now();
    if (Date.now() - stableSince >= 400) {
      raised = true;
      clearInterval(timer);
      signal('ready');
    }
  }, 100);

  window.__parvolenSetTheme = function (dark) {
    if (!document.documentElement) return;
    if (dark) document.documentElement.classList.add('dark');
    else document.documentElement.classList.remove('dark');
  };
  window.__parvolenSetTheme(DARK);
})();
