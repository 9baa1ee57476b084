// Versefold page script: closes an open pop-up on a click outside it, and shows or hides the
// log card as the "Показывать лог" box changes, without asking the server. Runs once at the
// end of the body, inside a function of its own so that it adds no global names.
(function () {
  var toggle = document.getElementById('show-log-toggle');
  var grid = document.getElementById('main-grid');
  var popups = Array.prototype.slice.call(document.querySelectorAll('.settings, .info'));

  // Runs before the browser toggles a clicked pop-up, so a click on one trigger closes the
  // other pop-up and leaves its own pop-up to the browser.
  document.addEventListener('click', function (event) {
    popups.forEach(function (popup) {
      if (!popup.hasAttribute('open')) {
        return;
      }
      if (popup === event.target || popup.contains(event.target)) {
        return;
      }
      popup.removeAttribute('open');
    });
  });

  if (!toggle || !grid) {
    return;
  }

  // The log card is looked up on each call: a page rendered with the log off has none.
  function applyLogState() {
    var logCard = document.getElementById('log-card');
    if (!toggle.checked) {
      grid.classList.add('single');
      if (logCard) {
        logCard.style.display = 'none';
      }
    } else {
      grid.classList.remove('single');
      if (logCard) {
        logCard.style.display = '';
      }
    }
  }

  toggle.addEventListener('change', applyLogState);
  applyLogState();
})();
