#include "platform/engine/SiteStorageScripts.h"

#include <string>

namespace {

// Shared by both scripts: the tagged value form.
constexpr const char* kValueForms = R"JS(
const typedArrays = {i8: 'Int8Array', ui8: 'Uint8Array', ui8c: 'Uint8ClampedArray', i16: 'Int16Array',
  ui16: 'Uint16Array', i32: 'Int32Array', ui32: 'Uint32Array', f32: 'Float32Array', f64: 'Float64Array',
  bi64: 'BigInt64Array', bui64: 'BigUint64Array'};
const kindOf = (value) => Object.prototype.toString.call(value).slice(8, -1);
class Uncarried extends Error {}
const request = (r) => new Promise((resolve, reject) => {
  r.onsuccess = () => resolve(r.result);
  r.onerror = () => reject(r.error);
});
)JS";

constexpr const char* kRead = R"JS(
const toBase64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
const wellFormed = (text) => {
  if (!text.isWellFormed()) throw new Uncarried();
  return text;
};
// Structured clones come back as these kinds only; anything else a page can
// store (Blob, File, CryptoKey, DataView, boxed primitives) is not carried.
function encode(value, seen) {
  if (value === undefined) { seen.trivial = false; return {v: 'undefined'}; }
  if (value === null) return null;
  switch (typeof value) {
  case 'string': return wellFormed(value);
  case 'boolean': return value;
  case 'number':
    if (Number.isFinite(value)) return value;
    seen.trivial = false;
    return {v: Number.isNaN(value) ? 'NaN' : value > 0 ? 'Infinity' : '-Infinity'};
  case 'bigint': seen.trivial = false; return {bi: value.toString()};
  case 'object': break;
  default: throw new Uncarried();
  }
  const kind = kindOf(value);
  if (seen.ids.has(value)) { seen.trivial = false; return {ref: seen.ids.get(value)}; }
  const remember = () => seen.ids.set(value, ++seen.last);
  if (kind === 'Array') {
    remember();
    return ['a', ...Array.from(value, (item) => encode(item, seen))];
  }
  if (kind === 'Object') {
    remember();
    const out = ['o'];
    for (const key of Object.keys(value)) out.push(wellFormed(key), encode(value[key], seen));
    return out;
  }
  seen.trivial = false;
  if (kind === 'Date') {
    if (Number.isNaN(value.getTime())) throw new Uncarried();
    return {d: value.toJSON()};
  }
  if (kind === 'RegExp') return {r: {p: value.source, f: value.flags}};
  if (kind === 'Error') return {e: {n: value.name, m: value.message, s: String(value.stack)}};
  if (kind === 'ArrayBuffer') return {ab: {b: toBase64(new Uint8Array(value))}};
  for (const [k, name] of Object.entries(typedArrays)) {
    if (kind === name) return {ta: {b: toBase64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)), k}};
  }
  if (kind === 'Map') {
    remember();
    const out = ['m'];
    for (const [k, v] of value) out.push(encode(k, seen), encode(v, seen));
    return out;
  }
  if (kind === 'Set') {
    remember();
    return ['s', ...Array.from(value, (item) => encode(item, seen))];
  }
  throw new Uncarried();
}
// {value} for plain JSON, {valueEncoded} for the rest, null when it cannot go.
function carry(value, name) {
  const seen = {ids: new Map(), last: 0, trivial: true};
  try {
    const encoded = encode(value, seen);
    return seen.trivial ? {[name]: value} : {[name + 'Encoded']: encoded};
  } catch (error) {
    if (error instanceof Uncarried) return null;
    throw error;
  }
}
const keyPathOf = (path) => Array.isArray(path) ? {keyPathArray: path} : path === null ? {} : {keyPath: path};
let skipped = 0;
async function readDatabase(info) {
  const db = await request(indexedDB.open(info.name));
  try {
    const names = [...db.objectStoreNames];
    if (!names.length) return {name: db.name, version: db.version, stores: []};
    const transaction = db.transaction(names, 'readonly');
    const stores = await Promise.all(names.map(async (name) => {
      const store = transaction.objectStore(name);
      const [keys, values] = await Promise.all([request(store.getAllKeys()), request(store.getAll())]);
      const records = [];
      keys.forEach((key, i) => {
        const keyPart = store.keyPath === null ? carry(key, 'key') : {};
        const valuePart = carry(values[i], 'value');
        if (!keyPart || !valuePart) { ++skipped; return; }
        records.push({...keyPart, ...valuePart});
      });
      const indexes = [...store.indexNames].map((indexName) => {
        const index = store.index(indexName);
        return {name: indexName, ...keyPathOf(index.keyPath), multiEntry: index.multiEntry, unique: index.unique};
      });
      return {name, records, indexes, autoIncrement: store.autoIncrement, ...keyPathOf(store.keyPath)};
    }));
    return {name: db.name, version: db.version, stores};
  } finally {
    db.close();
  }
}
const localItems = [];
for (let i = 0; i < localStorage.length; ++i) {
  const name = localStorage.key(i);
  const value = localStorage.getItem(name);
  if (name.isWellFormed() && value.isWellFormed()) localItems.push({name, value}); else ++skipped;
}
const databases = [];
for (const info of await indexedDB.databases()) {
  if (info.name) databases.push(await readDatabase(info));
}
if (!localItems.length && !databases.length) return {state: '', skipped};
const entry = {origin: location.origin, localStorage: localItems};
if (databases.length) entry.indexedDB = databases;
return {state: JSON.stringify(entry), skipped};
)JS";

constexpr const char* kRestore = R"JS(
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
)JS";

}  // namespace

const std::string& ReadSiteStorageScript() {
    static const std::string script = std::string(kValueForms) + kRead;
    return script;
}

const std::string& RestoreSiteStorageScript() {
    static const std::string script = std::string(kValueForms) + kRestore;
    return script;
}
