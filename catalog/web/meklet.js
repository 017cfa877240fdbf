// Narrows the results as the reader types; without it the form still works.
(function () {
  'use strict';
  var field = document.getElementById('q');
  var results = document.getElementById('rezultati');
  if (!field || !results || !window.fetch) return;
  var timer = null;
  var asked = 0;
  field.addEventListener('input', function () {
    clearTimeout(timer);
    timer = setTimeout(function () {
      var typed = field.value;
      var mine = ++asked;
      fetch('/meklet?q=' + encodeURIComponent(typed), { credentials: 'same-origin' })
        .then(function (r) { return r.ok ? r.text() : Promise.reject(r.status); })
        .then(function (fragment) {
          if (mine !== asked) return; // a later keystroke's answer wins
          results.innerHTML = fragment; // escaped by the server
          history.replaceState(null, '', typed ? '/?q=' + encodeURIComponent(typed) : '/');
        })
        .catch(function () {
          if (mine === asked) results.textContent = 'Meklēšana pašlaik neizdevās. Mēģiniet vēlreiz.';
        });
    }, 150);
  });
})();
