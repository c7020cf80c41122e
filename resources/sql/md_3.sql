-- Версия 3: ссылка на новую версию накладной

-- Таблица: docs
ALTER TABLE docs RENAME TO sqlitestudio_temp_table;;
CREATE TABLE docs (id INTEGER PRIMARY KEY ON CONFLICT ABORT AUTOINCREMENT, id_client INTEGER REFERENCES clients (id) ON DELETE SET NULL ON UPDATE SET NULL, wbr_id TEXT DEFAULT (''), identity TEXT DEFAULT ('') NOT NULL, number TEXT DEFAULT ('') NOT NULL, doc_date DATE NOT NULL, id_doc_type INTEGER REFERENCES doc_types (id), ship_date DATE NOT NULL, id_shipper INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT NULL, id_consignee INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT NULL, id_supplier INTEGER REFERENCES persons (id) ON DELETE SET NULL ON UPDATE SET NULL DEFAULT NULL, id_new_doc INTEGER REFERENCES docs (id) DEFAULT NULL);;
INSERT INTO docs (id, id_client, wbr_id, identity, number, doc_date, id_doc_type, ship_date, id_shipper, id_consignee, id_supplier) SELECT id, id_client, wbr_id, identity, number, doc_date, id_doc_type, ship_date, id_shipper, id_consignee, id_supplier FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;
