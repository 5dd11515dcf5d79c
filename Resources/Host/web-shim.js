// The web app's side of the "orvelMac" bridge, run at document start in the
// main frame of the main window only. The program wraps this file in a
// function whose `frameKey` parameter signs every message: the key lives in
// this closure, so other frames (which never run this script) cannot send
// messages that the program accepts.
//
// The web app calls:
//   window.orvelMac.post(type, payload) -> Promise of the reply (text or undefined)
//   window.orvelMac.json(type, payload) -> Promise of the reply parsed as JSON
//   window.orvelMac.available            -> true inside the program
'use strict';
const handlers = window.webkit && window.webkit.messageHandlers;
const handler = handlers && handlers.orvelMac;
if (handler && typeof frameKey === 'string') {
    const send = handler.postMessage.bind(handler);
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const post = function (type, payload) {
        const body = { type: String(type), frame: frameKey };
        if (payload !== undefined && payload !== null)
            body.payload = typeof payload === 'string' ? payload : stringify(payload);
        return send(body);
    };
    const api = Object.freeze({
        available: true,
        post: post,
        json: function (type, payload) {
            return post(type, payload).then(function (reply) {
                if (typeof reply !== 'string')
                    return undefined;
                try {
                    return parse(reply);
                } catch (e) {
                    return reply;
                }
            });
        },
    });
    Object.defineProperty(window, 'orvelMac', { value: api, writable: false, configurable: false, enumerable: false });
}
