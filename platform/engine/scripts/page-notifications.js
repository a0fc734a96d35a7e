// The page's Notification, run before the page's own scripts in its top
// frame. The engine refuses every page notification by itself; this one asks
// the user through the browser (the question over the page) and has the
// browser show what the site was allowed as the desktop's notifications.
// The browser calls it with the answers sites were given so far in this run
// ({"https://site": "granted" or "denied"}), so that a page learns its own
// before its first script runs.
(known => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const bridge = handlers && handlers.kessarvineNotifications;
    if (!bridge) return;
    // Kept before any page script can replace what it calls.
    const post = bridge.postMessage.bind(bridge);
    let permission = Object.hasOwn(known, location.origin) ? known[location.origin] : 'default';
    // An answer given in another window since this page's script was made.
    post({ask: 'state'}).then(state => { permission = state; }, () => {});

    class Notification extends EventTarget {
        #id = '';
        #closed = false;

        constructor(title, given) {
            super();
            if (arguments.length < 1) throw new TypeError("Notification: a title is needed");
            const options = given ?? {};
            this.title = String(title);
            this.body = options.body === undefined ? '' : String(options.body);
            this.tag = options.tag === undefined ? '' : String(options.tag);
            this.data = options.data === undefined ? null : options.data;
            this.onshow = this.onclick = this.onclose = this.onerror = null;
            post({show: this.title, body: this.body})
                .then(id => {
                    this.#id = id;
                    if (this.#closed) this.close(); else this.#fire('show');
                }, () => this.#fire('error'));
        }

        close() {
            if (this.#id !== '') post({close: this.#id}).catch(() => {});
            if (!this.#closed) {
                this.#closed = true;
                if (this.#id !== '') this.#fire('close');
            }
            this.#id = '';
        }

        #fire(type) {
            const event = new Event(type);
            const handler = this['on' + type];
            this.dispatchEvent(event);
            if (typeof handler === 'function') handler.call(this, event);
        }

        static get permission() { return permission; }

        static get maxActions() { return 0; }

        static requestPermission(callback) {
            const answered = post({ask: 'permission'}).then(state => {
                permission = state;
                return state;
            });
            if (typeof callback === 'function') answered.then(callback);
            return answered;
        }
    }

    Object.defineProperty(window, 'Notification', {value: Notification, writable: true, configurable: true});
})
