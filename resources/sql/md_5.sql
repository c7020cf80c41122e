-- Версия 5: состояние документов на сервере

-- Таблица: docs
ALTER TABLE docs RENAME TO sqlitestudio_temp_table;;
CREATE TABLE docs (id INTEGER PRIMARY KEY ON CONFLICT ABORT AUTOINCREMENT, id_client INTEGER REFERENCES clients (id) ON DELETE SET NULL ON UPDATE SET NULL, wbr_id TEXT DEFAULT (''), identity TEXT DEFAULT ('') NOT NULL, number TEXT DEFAULT ('') NOT NULL, doc_date DATE NOT NULL, id_doc_type INTEGER REFERENCES doc_types (id), ship_date DATE NOT NULL, id_shipper INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT NULL, id_consignee INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT NULL, id_supplier INTEGER REFERENCES persons (id) ON DELETE SET NULL ON UPDATE SET NULL DEFAULT NULL, id_new_doc INTEGER REFERENCES docs (id) DEFAULT NULL, srv_state INTEGER NOT NULL DEFAULT (0), srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP), srv_id BIGINT DEFAULT NULL);;
INSERT INTO docs (id, id_client, wbr_id, identity, number, doc_date, id_doc_type, ship_date, id_shipper, id_consignee, id_supplier, id_new_doc) SELECT id, id_client, wbr_id, identity, number, doc_date, id_doc_type, ship_date, id_shipper, id_consignee, id_supplier, id_new_doc FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;
CREATE TRIGGER docs_au_set_state_date AFTER UPDATE ON docs FOR EACH ROW WHEN NEW.SRV_STATE <> OLD.SRV_STATE BEGIN
    UPDATE docs SET srv_state_date = CURRENT_TIMESTAMP WHERE id = new.id;
END;;

-- Таблица: doc_tickets
ALTER TABLE doc_tickets RENAME TO sqlitestudio_temp_table;;
CREATE TABLE doc_tickets (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE NOT NULL, doc_guid TEXT NOT NULL DEFAULT (''), transport_guid TEXT NOT NULL DEFAULT (''), id_conclusion REFERENCES conclusion_types (id), conclusion_date DATETIME, comment STRING (255) NOT NULL DEFAULT (''), srv_state INTEGER NOT NULL DEFAULT (0), srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP), srv_id BIGINT DEFAULT NULL);;
INSERT INTO doc_tickets (id, id_doc, doc_guid, transport_guid, id_conclusion, conclusion_date, comment) SELECT id, id_doc, doc_guid, transport_guid, id_conclusion, conclusion_date, comment FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;
CREATE TRIGGER doc_tickets_au_set_state_date AFTER UPDATE ON doc_tickets FOR EACH ROW WHEN NEW.SRV_STATE <> OLD.SRV_STATE BEGIN
    UPDATE doc_tickets SET srv_state_date = CURRENT_TIMESTAMP WHERE id = new.id;
END;;

-- Таблица: act_tickets
ALTER TABLE act_tickets RENAME TO sqlitestudio_temp_table;;
CREATE TABLE act_tickets (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_act INTEGER REFERENCES docs (id) ON DELETE CASCADE NOT NULL, doc_guid TEXT NOT NULL DEFAULT (''), transport_guid TEXT NOT NULL DEFAULT (''), id_conclusion REFERENCES conclusion_types (id), conclusion_date DATETIME, comment STRING (255) NOT NULL DEFAULT (''), srv_state INTEGER NOT NULL DEFAULT (0), srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP), srv_id BIGINT DEFAULT NULL);;
INSERT INTO act_tickets (id, id_act, doc_guid, transport_guid, id_conclusion, conclusion_date, comment) SELECT id, id_act, doc_guid, transport_guid, id_conclusion, conclusion_date, comment FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;
CREATE TRIGGER act_tickets_au_set_state_date AFTER UPDATE ON act_tickets FOR EACH ROW WHEN NEW.SRV_STATE <> OLD.SRV_STATE BEGIN
    UPDATE act_tickets SET srv_state_date = CURRENT_TIMESTAMP WHERE id = new.id;
END;;

-- Таблица: acts
ALTER TABLE acts RENAME TO sqlitestudio_temp_table;;
CREATE TABLE acts (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_type INTEGER REFERENCES act_types (id) NOT NULL, id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE NOT NULL, guid TEXT NOT NULL DEFAULT (''), act_num TEXT NOT NULL DEFAULT (''), act_date DATE DEFAULT (DATE('now') ) NOT NULL, comment STRING (255) DEFAULT ('') NOT NULL, srv_state INTEGER NOT NULL DEFAULT (0), srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP), srv_id BIGINT DEFAULT NULL);;
INSERT INTO acts (id, id_type, id_doc, guid, act_num, act_date, comment) SELECT id, id_type, id_doc, guid, act_num, act_date, comment FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;
CREATE TRIGGER acts_au_set_state_date AFTER UPDATE ON acts FOR EACH ROW WHEN NEW.SRV_STATE <> OLD.SRV_STATE BEGIN
    UPDATE acts SET srv_state_date = CURRENT_TIMESTAMP WHERE id = new.id;
END;;

-- Таблица: bills
ALTER TABLE bills RENAME TO sqlitestudio_temp_table;;
CREATE TABLE bills (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_client INTEGER REFERENCES clients (id) NOT NULL, cr_no INTEGER NOT NULL DEFAULT (0), shift_no INTEGER NOT NULL DEFAULT (0), bill_no INTEGER NOT NULL DEFAULT (0), cr_date DATETIME NOT NULL, device_date DATETIME NOT NULL, oper_type INTEGER NOT NULL DEFAULT (0), positions_cnt INTEGER NOT NULL DEFAULT (0), alc_positions_cnt INTEGER NOT NULL DEFAULT (0), non_alc_positions_cnt INTEGER NOT NULL DEFAULT (0), total_sum BIGINT NOT NULL DEFAULT (0), total_discount INTEGER NOT NULL DEFAULT (0), total_extras INTEGER NOT NULL DEFAULT (0), payment_by_cash BIGINT NOT NULL DEFAULT (0), payment_by_card BIGINT NOT NULL DEFAULT (0), utm_state INT NOT NULL DEFAULT (0), url TEXT NOT NULL DEFAULT (''), srv_state INTEGER NOT NULL DEFAULT (0), srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP), srv_id BIGINT DEFAULT NULL);;
INSERT INTO bills (id, id_client, cr_no, shift_no, bill_no, cr_date, device_date, oper_type, positions_cnt, alc_positions_cnt, non_alc_positions_cnt, total_sum, total_discount, total_extras, payment_by_cash, payment_by_card, utm_state, url) SELECT id, id_client, cr_no, shift_no, bill_no, cr_date, device_date, oper_type, positions_cnt, alc_positions_cnt, non_alc_positions_cnt, total_sum, total_discount, total_extras, payment_by_cash, payment_by_card, utm_state, url FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;
CREATE TRIGGER bills_au_set_state_date AFTER UPDATE ON bills FOR EACH ROW WHEN NEW.SRV_STATE <> OLD.SRV_STATE BEGIN
    UPDATE bills SET srv_state_date = CURRENT_TIMESTAMP WHERE id = new.id;
END;;

-- Таблица: act_positions
CREATE TABLE act_positions (id INTEGER PRIMARY KEY AUTOINCREMENT, id_act INTEGER REFERENCES acts (id) ON DELETE CASCADE NOT NULL, id_product INTEGER NOT NULL REFERENCES products (id), identity TEXT (10) NOT NULL DEFAULT (''), curr_form_b_reg_id TEXT (200) NOT NULL DEFAULT (''), qty INTEGER NOT NULL);;

-- Таблица: bill_positions
ALTER TABLE bill_positions RENAME TO sqlitestudio_temp_table;;
CREATE TABLE bill_positions (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_bill INTEGER REFERENCES bills (id) ON DELETE CASCADE NOT NULL, id_product INTEGER REFERENCES products (id) DEFAULT NULL, position INTEGER NOT NULL, operation INTEGER NOT NULL DEFAULT (0), cr_code INTEGER, ean TEXT (20) NOT NULL DEFAULT (''), pdf TEXT NOT NULL DEFAULT (''), prod_name TEXT NOT NULL DEFAULT (''), qty INTEGER, price INTEGER, section INTEGER, tax INTEGER);;
INSERT INTO bill_positions (id, id_bill, id_product, position, operation, cr_code, ean, pdf, prod_name, qty, price, section, tax) SELECT id, id_bill, id_product, position, operation, cr_code, ean, pdf, prod_name, qty, price, section, tax FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;


