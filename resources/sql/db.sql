--
-- Создание базы данных (версия метаданных 1)
--
PRAGMA foreign_keys = off;;

-- Таблица: products
CREATE TABLE products (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, name STRING (255) NOT NULL DEFAULT (''), capacity NUMERIC (15, 5) DEFAULT (0) NOT NULL, alc_code TEXT NOT NULL DEFAULT (''), product_v_code TEXT NOT NULL DEFAULT (''), id_producer INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT NULL);;

-- Таблица: act_tickets
CREATE TABLE act_tickets (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_act INTEGER REFERENCES docs (id) ON DELETE CASCADE NOT NULL, doc_guid TEXT NOT NULL DEFAULT (''), transport_guid TEXT NOT NULL DEFAULT (''), id_conclusion REFERENCES conclusion_types (id), conclusion_date DATETIME, comment STRING (255) NOT NULL DEFAULT (''));;

-- Таблица: doc_tickets
CREATE TABLE doc_tickets (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE NOT NULL, doc_guid TEXT NOT NULL DEFAULT (''), transport_guid TEXT NOT NULL DEFAULT (''), id_conclusion REFERENCES conclusion_types (id), conclusion_date DATETIME, comment STRING (255) NOT NULL DEFAULT (''));;

-- Таблица: conclusion_types
CREATE TABLE conclusion_types (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, name STRING (100) NOT NULL DEFAULT (''));;
INSERT INTO conclusion_types (id, name) VALUES (1, 'принят');;
INSERT INTO conclusion_types (id, name) VALUES (2, 'отклонен');;

-- Таблица: addresses
CREATE TABLE addresses (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, country_code STRING (10) NOT NULL DEFAULT (''), postal STRING (20) NOT NULL DEFAULT (''), region_code STRING (10) NOT NULL DEFAULT (''), area STRING (100) NOT NULL DEFAULT (''), city STRING (100) NOT NULL DEFAULT (''), place STRING (100) NOT NULL DEFAULT (''), street STRING (255) NOT NULL DEFAULT (''), house STRING (10) NOT NULL DEFAULT (''), building STRING (10) NOT NULL DEFAULT (''), liter STRING (10) NOT NULL DEFAULT (''), description STRING (255) NOT NULL DEFAULT (''));;

-- Таблица: act_types
CREATE TABLE act_types (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, name STRING (100) NOT NULL DEFAULT (''));;
INSERT INTO act_types (id, name) VALUES (1, 'Подтверждение');;
INSERT INTO act_types (id, name) VALUES (2, 'Отказ');;
INSERT INTO act_types (id, name) VALUES (3, 'Расхождение');;

-- Таблица: docs
CREATE TABLE docs (id INTEGER PRIMARY KEY ON CONFLICT ABORT AUTOINCREMENT, id_client INTEGER REFERENCES clients (id) ON DELETE SET NULL ON UPDATE SET NULL, wbr_id TEXT DEFAULT (''), identity TEXT DEFAULT ('') NOT NULL, number TEXT DEFAULT ('') NOT NULL, doc_date DATE NOT NULL, id_doc_type INTEGER REFERENCES doc_types (id), ship_date DATE NOT NULL, id_shipper INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT NULL, id_consignee INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT NULL, id_supplier INTEGER REFERENCES persons (id) ON DELETE SET NULL ON UPDATE SET NULL DEFAULT NULL);;

-- Таблица: persons
CREATE TABLE persons (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, inn TEXT NOT NULL DEFAULT (''), kpp TEXT NOT NULL DEFAULT (''), client_reg_id TEXT NOT NULL DEFAULT (''), full_name STRING (255) NOT NULL DEFAULT (''), short_name STRING (255) NOT NULL DEFAULT (''), id_address INTEGER REFERENCES addresses (id) ON DELETE SET NULL ON UPDATE SET NULL);;

-- Таблица: settings
CREATE TABLE settings (id INTEGER PRIMARY KEY, param_name TEXT DEFAULT (''), param_value TEXT DEFAULT (''));;
INSERT INTO settings (id, param_name, param_value) VALUES (1, 'METADATA_VERSION', 1);;

-- Таблица: doc_types
CREATE TABLE doc_types (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, name STRING (255) NOT NULL DEFAULT (''), sign INTEGER DEFAULT (0) NOT NULL);;
INSERT INTO doc_types (id, name, sign) VALUES (1, 'Приход', 1);;

-- Таблица: acts
CREATE TABLE acts (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_type INTEGER REFERENCES act_types (id) NOT NULL, id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE NOT NULL, guid TEXT NOT NULL DEFAULT (''), act_num TEXT NOT NULL DEFAULT (''), act_date DATE DEFAULT (DATE('now') ) NOT NULL, comment STRING (255) DEFAULT ('') NOT NULL);;

-- Таблица: clients
CREATE TABLE clients (id INTEGER PRIMARY KEY ON CONFLICT ABORT AUTOINCREMENT, name TEXT DEFAULT (''), fsrar_id TEXT DEFAULT (''), workdir_path STRING DEFAULT (''));;

-- Таблица: doc_positions
CREATE TABLE doc_positions (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE ON UPDATE CASCADE NOT NULL, identity INTEGER (0), id_product INTEGER REFERENCES products (id) ON DELETE RESTRICT NOT NULL, qty INTEGER NOT NULL DEFAULT (0), price INTEGER (0, 0) NOT NULL DEFAULT (0), prev_form_b_reg_id TEXT NOT NULL DEFAULT (''), curr_form_b_reg_id TEXT NOT NULL DEFAULT (''));;

PRAGMA foreign_keys = on;;
