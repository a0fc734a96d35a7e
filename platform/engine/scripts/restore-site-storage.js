// The body of an async function taking `state`, the JSON text of one
// origin's entry of a storage state's "origins", run as the read is: writes
// its localStorage entries over what is there, replaces each of its
// databases, and resolves to the count of values that could not be written.
const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
const specials = {undefined: undefined, null: null, NaN: NaN, Infinity: Infinity, '-Infinity': -Infinity, '-0': -0};
function decode(value, refs) {
  if (Array.isArray(value)) {
    const [tag] = value;
    if (tag === 'a') {
      const out = [];
      refs.push(out);
      for (let i = 1; i < value.length; ++i) out[i - 1] = decode(value[i], refs);
      return out;
    }
    if (tag === 'o') {
      const out = {};
      refs.push(out);
      for (let i = 1; i < value.length; i += 2) {
        if (value[i] !== '__proto__') out[value[i]] = decode(value[i + 1], refs);
      }
      return out;
    }
    if (tag === 'm') {
      const out = new Map();
      refs.push(out);
      for (let i = 1; i < value.length; i += 2) out.set(decode(value[i], refs), decode(value[i + 1], refs));
      return out;
    }
    if (tag === 's') {
      const out = new Set();
      refs.push(out);
      for (let i = 1; i < value.length; ++i) out.add(decode(value[i], refs));
      return out;
    }
    throw new Uncarried();
  }
  if (value === null || typeof value !== 'object') return value;
  if ('ref' in value) return refs[value.ref - 1];
  if ('v' in value) return specials[value.v];
  if ('d' in value) return new Date(value.d);
  if ('bi' in value) return BigInt(value.bi);
  if ('r' in value) return new RegExp(value.r.p, value.r.f);
  if ('e' in value) {
    const error = new Error(value.e.m);
    error.name = value.e.n;
    error.stack = value.e.s;
    return error;
  }
  if ('ab' in value) return fromBase64(value.ab.b).buffer;
  if ('ta' in value && value.ta.k in typedArrays) return new globalThis[typedArrays[value.ta.k]](fromBase64(value.ta.b).buffer);
  throw new Uncarried();
}
let skipped = 0;
async function restoreDatabase(info) {
  await new Promise((resolve, reject) => {
    const removal = indexedDB.deleteDatabase(info.name);
    removal.onsuccess = resolve;
    removal.onerror = () => reject(removal.error);
    removal.onblocked = () => reject(new Error('a page has the database "' + info.name + '" open'));
  });
  const opening = indexedDB.open(info.name, info.version);
  opening.onupgradeneeded = () => {
    for (const s of info.stores) {
      const store = opening.result.createObjectStore(s.name, {autoIncrement: !!s.autoIncrement,
                                                               keyPath: s.keyPathArray ?? s.keyPath ?? null});
      for (const index of s.indexes ?? []) {
        store.createIndex(index.name, index.keyPathArray ?? index.keyPath,
                          {unique: !!index.unique, multiEntry: !!index.multiEntry});
      }
    }
  };
  const db = await request(opening);
  try {
    if (!db.objectStoreNames.length) return;
    const transaction = db.transaction(db.objectStoreNames, 'readwrite');
    const done = new Promise((resolve, reject) => {
      transaction.oncomplete = resolve;
      transaction.onabort = () => reject(transaction.error ?? new Error('the transaction was aborted'));
    });
    for (const s of info.stores) {
      const store = transaction.objectStore(s.name);
      for (const record of s.records) {
        try {
          const value = 'value' in record ? record.value : decode(record.valueEncoded, []);
          const key = 'key' in record ? record.key : 'keyEncoded' in record ? decode(record.keyEncoded, []) : undefined;
          const put = key === undefined ? store.put(value) : store.put(value, key);
          put.onerror = (event) => { event.preventDefault(); event.stopPropagation(); ++skipped; };
        } catch (error) {
          ++skipped;
        }
      }
    }
    await done;
  } finally {
    db.close();
  }
}
const entry = JSON.parse(state);
for (const {name, value} of entry.localStorage ?? []) localStorage.setItem(name, value);
for (const database of entry.indexedDB ?? []) await restoreDatabase(database);
// localStorage sends its writes to the browser's storage without waiting; a
// question to that storage is answered after them. The page process may end
// as soon as this answers.
await indexedDB.databases();
return skipped;
