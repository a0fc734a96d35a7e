// The body of an async function, run in a world of the program's own in an
// empty document of one origin: reads the origin's localStorage and
// IndexedDB and resolves to {state: the JSON text of its entry of a storage
// state's "origins" ("" when it keeps nothing), skipped: values that could
// not be carried}.
const toBase64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
// A value nested deeper than this, or holding more text than this, is not
// carried: the storage file could not hold it, or Load read it back.
const kMaxValueDepth = 240;
const kMaxValueChars = 16 * 1024 * 1024;
const counted = (text, seen) => {
  seen.chars += text.length;
  if (seen.chars > kMaxValueChars) throw new Uncarried();
  return text;
};
const wellFormed = (text, seen) => {
  if (!text.isWellFormed()) throw new Uncarried();
  return counted(text, seen);
};
// Structured clones come back as these kinds only; anything else a page can
// store (Blob, File, CryptoKey, DataView, boxed primitives) is not carried.
function encode(value, seen, depth = 1) {
  // Each part of a value takes a few characters of the file besides its text.
  seen.chars += 8;
  if (depth > kMaxValueDepth || seen.chars > kMaxValueChars) throw new Uncarried();
  if (value === undefined) { seen.trivial = false; return {v: 'undefined'}; }
  if (value === null) return null;
  switch (typeof value) {
  case 'string': return wellFormed(value, seen);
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
    return ['a', ...Array.from(value, (item) => encode(item, seen, depth + 1))];
  }
  if (kind === 'Object') {
    remember();
    const out = ['o'];
    for (const key of Object.keys(value)) out.push(wellFormed(key, seen), encode(value[key], seen, depth + 1));
    return out;
  }
  seen.trivial = false;
  if (kind === 'Date') {
    if (Number.isNaN(value.getTime())) throw new Uncarried();
    return {d: value.toJSON()};
  }
  if (kind === 'RegExp') return {r: {p: counted(value.source, seen), f: value.flags}};
  if (kind === 'Error') return {e: {n: value.name, m: counted(value.message, seen), s: counted(String(value.stack), seen)}};
  if (kind === 'ArrayBuffer') return {ab: {b: counted(toBase64(new Uint8Array(value)), seen)}};
  for (const [k, name] of Object.entries(typedArrays)) {
    if (kind === name) return {ta: {b: counted(toBase64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)), seen), k}};
  }
  if (kind === 'Map') {
    remember();
    const out = ['m'];
    for (const [k, v] of value) out.push(encode(k, seen, depth + 1), encode(v, seen, depth + 1));
    return out;
  }
  if (kind === 'Set') {
    remember();
    return ['s', ...Array.from(value, (item) => encode(item, seen, depth + 1))];
  }
  throw new Uncarried();
}
// {value} for plain JSON, {valueEncoded} for the rest, null when it cannot go.
function carry(value, name) {
  const seen = {ids: new Map(), last: 0, trivial: true, chars: 0};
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
