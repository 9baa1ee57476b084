// waitFor against a stand-in session: a call that WebKitWebDriver never answers (one that
// reached a page going into the back-forward cache) is left, and the next call's answer ends the
// wait; calls never answered at all fail the wait by its deadline and say so. No browser runs.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { waitFor } from './support.mjs';

// A session whose calls are answered as `answers` says, in turn: 'never' is a call never
// answered, any other value that value.
function session(answers) {
  const calls = [];
  return {
    calls,
    session: {
      executeScript: () => {
        const answer = answers[Math.min(calls.length, answers.length - 1)];
        calls.push(answer);
        return answer === 'never' ? new Promise(() => {}) : Promise.resolve(answer);
      },
    },
  };
}

describe('waitFor', () => {
  test('a call left unanswered is left, and the next call answers the wait', async () => {
    const browser = session(['never', false, 'shown']);
    assert.equal(await waitFor(browser, () => true, 'the page after Back', 15000), 'shown');
    assert.deepEqual(browser.calls, ['never', false, 'shown']);
  });

  test('calls never answered fail the wait by its deadline, saying so', async () => {
    const browser = session(['never']);
    await assert.rejects(waitFor(browser, () => true, 'a frozen page', 4000),
      /timed out waiting for a frozen page; last: WebKitWebDriver did not answer within \d+ ms/);
  });
});
