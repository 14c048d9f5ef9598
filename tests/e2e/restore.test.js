// A restore told to the device that held the account: three devices of one
// account and four relayd processes on loopback. The old device hears of a
// restore made while it is online and of one made while it was closed; a
// copy of an old note, a note sealed by another account claiming to be this
// one and a note another account sealed as itself change nothing. The notes
// wait in a mailbox of their own, derived from the account's seed.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startNetwork } from './nodes.js';
import { swarmOf } from './mailbox.js';
import { bundle, connected, device, launch, pageNoise, restoreAccount, shots, text, until, WAIT_MS } from './devices.js';
import { b64, identityFromSeed, newSeed, openMessage, sealMessage, seedToPhrase, unb64 } from '../../core/index.js';
import { HttpTransport, LumrikClient, retrieveRequest, storeRequest } from '../../relay/index.js';
import { NOTES_EVERY_MS, notePayload, notesIdentity } from '../../app/restored.js';
import { fmtWhen } from '../../ui/format.js';

const PASS = 'Quiet-harbour-42';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let net;
let web;
let browser;
let me;
let notes; // the account of the notes' mailbox
let phrase;
let swarm; // its swarm
const devs = {};

before(async () => {
  net = await startNetwork(4);
  web = await bundle(net.urls);
  browser = await launch();
  const seed = newSeed();
  me = await identityFromSeed(seed);
  notes = await notesIdentity(seed);
  phrase = await seedToPhrase(seed);
  swarm = await swarmOf(notes.id, net.urls);
});

afterEach(async (t) => {
  await shots(t.name, Object.values(devs));
});

after(async () => {
  for (const dev of Object.values(devs)) assert.deepEqual(pageNoise(dev), [], dev.name);
  await browser?.close();
  await net?.stop();
  web?.remove();
});

/** A new device that restores the account; resolves once it is connected, with the time it restored. */
async function restoreOn(name) {
  const dev = await device(browser, web.dir, name);
  devs[name] = dev;
  await dev.open();
  const at = Date.now();
  await restoreAccount(dev.page, phrase, PASS);
  await connected(dev.page);
  return { dev, at };
}

// The banner's text with its time left open.
const noteText = new RegExp(`^${text('restored.note', { when: '\u0000' }).replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace('\u0000', '(.+)')}$`);

// A device online reads the notes about once a minute.
const banner = (page) => page.locator('#app .side .restored p').textContent({ timeout: NOTES_EVERY_MS + WAIT_MS });

/** The raw envelopes waiting in the notes' mailbox on one swarm node, by what they open to. */
async function held(node) {
  const client = new LumrikClient(notes, new HttpTransport(), net.urls);
  await client.refresh();
  const ts = Date.now();
  const reply = await client.request(node, retrieveRequest(notes.id, ts, await client.auth(node, 'retrieve', ts)));
  const opened = await Promise.all(reply.msgs.map((m) => openMessage(notes, unb64(m.data)).then((o) => ({ data: m.data, ...o }), () => null)));
  return opened.filter(Boolean);
}

/** Leaves `data` (Base64 envelope) in the notes' mailbox, as any sender can. */
async function leave(data) {
  const client = new LumrikClient(notes, new HttpTransport(), net.urls);
  await client.refresh();
  for (const node of swarm) {
    const reply = await client.request(node, storeRequest(notes.id, data, Date.now()));
    assert.equal(reply.ok, true);
  }
}

describe('the old device is told of a restore', () => {
  test('made while it is online: a banner with the time and what it means, until dismissed; none on the new device', async () => {
    const { dev: old } = await restoreOn('old');
    const { dev: neu, at } = await restoreOn('new');
    const shown = (await banner(old.page)).match(noteText);
    assert.ok(shown, 'the banner says what happened');
    const minutes = [0, 1, 2, 3].map((n) => fmtWhen(at + n * 60000));
    assert.ok(minutes.includes(shown[1]), `${shown[1]} is the restore's time (${minutes})`);
    // The old device's own note, older than the new device's restore, tells the new one nothing.
    assert.equal(await neu.page.locator('#app .restored').count(), 0);
    await old.page.click(`#app .restored button[aria-label^="${text('restored.dismiss')}"]`);
    await until(old.page, () => !document.querySelector('#app .restored'));
    await neu.close();
  });

  test('made while it was closed: it hears once opened; a copy of that note, a forged one and a stranger\'s change nothing', async () => {
    const old = devs.old;
    await old.close();
    const { dev: third, at } = await restoreOn('third');
    // The third device's note, as the nodes hold it, for a replay later.
    let note;
    for (const deadline = Date.now() + WAIT_MS; !note && Date.now() < deadline; await sleep(200)) {
      note = (await held(swarm[0])).find((m) => m.sender === me.id && m.payload.ts >= at - 60000);
    }
    assert.ok(note, 'the third device left its note');
    await third.close();
    await old.open();
    await old.page.fill('#app input[type=password]', PASS);
    await old.page.click('#app .stack .btn.primary');
    const shown = (await banner(old.page)).match(noteText);
    assert.ok(shown);
    assert.ok([0, 1, 2, 3].map((n) => fmtWhen(at + n * 60000)).includes(shown[1]), `${shown[1]} is the third device's restore`);
    await old.page.click('#app .restored button');
    await until(old.page, () => !document.querySelector('#app .restored'));
    // Locked meanwhile: the copy of the note shown, one sealed by another
    // account under this account's key, one it sealed as itself (both dated
    // later), then a real note of yet another restore. Unlocked, the device
    // reads them all at once, in that order.
    await old.page.click(`#app .side-head [aria-label="${text('lock')}"]`);
    await old.page.waitForSelector('#app input[type=password]');
    const stranger = await identityFromSeed(newSeed());
    const now = Date.now();
    const later = notePayload(now + 5 * 60000, 'c'.repeat(32));
    const real = notePayload(now, 'f'.repeat(32));
    const forged = await sealMessage({ pub: me.pub, priv: stranger.priv }, notes.pub, later);
    const asItself = await sealMessage(stranger, notes.pub, { ...later, dev: 'd'.repeat(32) });
    for (const data of [note.data, b64(forged), b64(asItself), b64(await sealMessage(me, notes.pub, real))]) await leave(data);
    await old.page.fill('#app input[type=password]', PASS);
    await old.page.click('#app .stack .btn.primary');
    assert.equal((await banner(old.page)).match(noteText)?.[1], fmtWhen(now));
  });
});
